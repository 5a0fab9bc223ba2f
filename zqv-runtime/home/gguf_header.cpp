/*
 * Reads the metadata at the front of a GGUF file and checks that the tensors it lists fit in the
 * file, without loading tensor data. Both public readers open the file anew, read the magic,
 * version and counts, and walk the key-value pairs; the check goes on through the tensor table,
 * which directly follows them. One HeaderReader carries the position through these steps, so they
 * must run in file order and consume exactly the bytes of each value. Errors pass up as messages,
 * and two of the wordings mark a file that was cut short.
 */
#include "zqv-runtime/home/gguf_header.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime::home {

namespace {

// Depth starts at 0 for a pair's own value, so four arrays inside one another are accepted and a
// fifth is refused. This also bounds the recursion of skip_value.
constexpr int kMaxNesting = 4;
constexpr std::size_t kBufferBytes = 64 * 1024;

// The numbers are those stored in the file, counted up from 0 to 12, so the order of the names
// must not change.
enum ValueType : std::uint32_t {
  kUint8 = 0,
  kInt8,
  kUint16,
  kInt16,
  kUint32,
  kInt32,
  kFloat32,
  kBool,
  kString,
  kArray,
  kUint64,
  kInt64,
  kFloat64,
};

// What a file cut short (a download or a copy that stopped) is refused with.
constexpr std::string_view kEndsEarly = "the GGUF header ends early";
// gguf_cut_short recognises this text and the one above inside error messages; a message that
// stops using them is no longer reported as a damaged file.
constexpr std::string_view kPastTheEnd = "lies past the end of the file";

Error ends_early() { return Error(std::string(kEndsEarly)); }

// Little-endian reads through one buffer. Every length is checked against
// what the file still holds, and against the metadata limit, before
// anything is read, skipped or allocated.
class HeaderReader {
 public:
  // The buffer is never larger than the file. For an empty file it has no bytes, and check_room
  // refuses a read before the buffer is needed.
  HeaderReader(fs::File file, std::uint64_t size)
      : file_(std::move(file)),
        size_(size),
        buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kBufferBytes))) {}

  // `bytes` must be at most 8, the size of the array. The loop runs from the last byte to the
  // first, so the bytes 01 02 give 0x0201 on a machine of any byte order.
  Result<std::uint64_t> unsigned_of(std::size_t bytes) {
    std::array<unsigned char, 8> raw{};
    ZQV_CHECK(read(raw.data(), bytes));
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | raw[i];
    return value;
  }

  // A string that is kept: `what` names it in the refusal.
  Result<std::string> text(const char* what) {
    ZQV_TRY(const std::uint64_t length, unsigned_of(8));
    if (length > kGgufMaxTextBytes) {
      return fail(std::string("the GGUF header holds ") + what + " longer than " + std::to_string(kGgufMaxTextBytes) +
                  " bytes");
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    ZQV_CHECK(read(out.data(), out.size()));
    return out;
  }

  // A string that is passed over without reading its bytes.
  Result<void> skip_string() {
    ZQV_TRY(const std::uint64_t length, unsigned_of(8));
    if (length > kGgufMaxStringBytes) return fail("implausible GGUF string length");
    return skip(length);
  }

  // Only the position moves. A jump beyond the buffered bytes costs nothing until the next read,
  // which refills from the new place.
  Result<void> skip(std::uint64_t bytes) {
    ZQV_CHECK(check_room(bytes));
    position_ += bytes;
    return {};
  }

  Result<std::string> raw(std::size_t bytes) {
    std::string out(bytes, '\0');
    ZQV_CHECK(read(out.data(), bytes));
    return out;
  }

  // One more value walked on its own; refused past the limit.
  Result<void> count_value() {
    // One total covers pairs, array elements walked singly and tensors, so a header can't get
    // round the limit by spreading its values over many arrays.
    if (++values_ > kGgufMaxValues) {
      return fail("the GGUF header holds more than " + std::to_string(kGgufMaxValues) + " values");
    }
    return {};
  }

  Result<std::uint64_t> count() { return unsigned_of(8); }

  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }

 private:
  Result<void> check_room(std::uint64_t bytes) const {
    // Written as subtractions because position_ + bytes could wrap for a huge length. They can't
    // go below zero: the position only advances by amounts that passed both tests. The file's size
    // is tested first, so a length that breaks both limits is reported as a file that ends early.
    if (bytes > size_ - position_) return fail(ends_early());
    if (bytes > kGgufMaxMetadataBytes - position_) {
      return fail("the GGUF header's metadata is larger than " + std::to_string(kGgufMaxMetadataBytes / (1024 * 1024)) +
                  " MiB");
    }
    return {};
  }

  Result<void> read(void* out, std::size_t bytes) {
    ZQV_CHECK(check_room(bytes));
    auto* target = static_cast<char*>(out);
    while (bytes > 0) {
      // A value may straddle two fills: with 3 of 8 bytes left in the buffer, the loop copies 3,
      // refills at the new position and copies the other 5.
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_filled_) ZQV_CHECK(fill());
      const std::size_t offset = static_cast<std::size_t>(position_ - buffer_start_);
      const std::size_t take = std::min(bytes, buffer_filled_ - offset);
      std::memcpy(target, buffer_.data() + offset, take);
      target += take;
      bytes -= take;
      position_ += take;
    }
    return {};
  }

  Result<void> fill() {
    buffer_start_ = position_;
    buffer_filled_ = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - position_));
    while (buffer_filled_ < wanted) {
      // pread may return fewer bytes than asked for or be interrupted by a signal, hence the loop.
      // It takes an explicit offset, so the descriptor's own file position plays no part.
      const ssize_t got = ::pread(file_.fd(), buffer_.data() + buffer_filled_, wanted - buffer_filled_,
                                  static_cast<off_t>(buffer_start_ + buffer_filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(fs::os_error("read", file_.path(), errno));
      // What was read before the end is still used. If more is needed, the next fill gets nothing
      // and fails.
      if (got == 0) break;
      buffer_filled_ += static_cast<std::size_t>(got);
    }
    if (buffer_filled_ == 0) return fail(ends_early());  // the file shrank while being read
    return {};
  }

  fs::File file_;
  std::uint64_t size_ = 0;
  std::vector<char> buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_filled_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t values_ = 0;
};

std::optional<std::size_t> fixed_size(std::uint32_t type) {
  switch (type) {
    case kUint8:
    case kInt8:
    case kBool: return 1;
    case kUint16:
    case kInt16: return 2;
    case kUint32:
    case kInt32:
    case kFloat32: return 4;
    case kUint64:
    case kInt64:
    case kFloat64: return 8;
    default: return std::nullopt;
  }
}

// Consumes exactly one value so that the reader stands at whatever follows it. An unknown type has
// to be an error, since its length can't be known and the rest couldn't be found.
Result<void> skip_value(HeaderReader& in, std::uint32_t type, int depth) {
  if (const std::optional<std::size_t> size = fixed_size(type)) return in.skip(*size);
  if (type == kString) return in.skip_string();
  if (type != kArray) return fail("unknown GGUF type " + std::to_string(type));
  if (depth >= kMaxNesting) return fail("the GGUF header nests arrays too deeply");
  ZQV_TRY(const std::uint64_t element_type, in.unsigned_of(4));
  ZQV_TRY(const std::uint64_t count, in.count());
  if (const std::optional<std::size_t> size = fixed_size(static_cast<std::uint32_t>(element_type))) {
    // 2^61 elements of 8 bytes would multiply to 2^64 and wrap to 0, so the array would seem
    // empty. No file can hold that much, hence the same refusal as for a short one.
    if (count > std::numeric_limits<std::uint64_t>::max() / *size) return fail(ends_early());
    return in.skip(count * *size);
  }
  // Strings and inner arrays have their own lengths and must be walked one by one, each counting
  // towards the limit. Arrays of fixed-size elements were skipped in one step above.
  for (std::uint64_t i = 0; i < count; ++i) {
    ZQV_CHECK(in.count_value());
    ZQV_CHECK(skip_value(in, static_cast<std::uint32_t>(element_type), depth + 1));
  }
  return {};
}

// A context length or block count: 32- or 64-bit integers only. A negative
// one reads as none, as does any other type (passed over).
Result<std::optional<std::uint64_t>> read_count_value(HeaderReader& in, std::uint32_t type) {
  if (type != kUint32 && type != kInt32 && type != kUint64 && type != kInt64) {
    ZQV_CHECK(skip_value(in, type, 0));
    return std::optional<std::uint64_t>();
  }
  // The dereference is sound because the four types that get this far all have a fixed size.
  const std::size_t size = *fixed_size(type);
  ZQV_TRY(std::uint64_t value, in.unsigned_of(size));
  const bool is_signed = type == kInt32 || type == kInt64;
  // Tests the sign bit of the stored width: bit 31 for an Int32, where -1 is read as 0xFFFFFFFF,
  // and bit 63 for an Int64. The value has been consumed by then, so returning none leaves the
  // reader at the next pair.
  if (is_signed && (value >> (size * 8 - 1)) & 1) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(value);
}

bool is_count_key(std::string_view key) { return key.ends_with(".context_length") || key.ends_with(".block_count"); }

// The numbers seen under any prefix, in file order: the architecture may
// come after them. The first of each key counts.
class KeptNumbers {
 public:
  void keep(std::string key, std::uint64_t value) {
    // Further numbers are dropped without an error once the list is full, which also keeps the
    // linear searches short.
    if (pairs_.size() >= kGgufMaxKeptNumbers) return;
    for (const auto& pair : pairs_) {
      if (pair.first == key) return;
    }
    pairs_.emplace_back(std::move(key), value);
  }
  std::optional<std::uint64_t> find(const std::string& architecture, std::string_view suffix) const {
    const std::string key = architecture + std::string(suffix);
    for (const auto& pair : pairs_) {
      if (pair.first == key) return pair.second;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::uint64_t>> pairs_;
};

// Bytes of one tensor of `type` with `elements` values, for the types whose
// blocks have a fixed size (ggml's: values per block, bytes per block).
std::optional<std::uint64_t> tensor_bytes(std::uint32_t type, std::uint64_t elements) {
  struct Block {
    std::uint32_t values;
    std::uint32_t bytes;
  };
  static constexpr std::array<std::pair<std::uint32_t, Block>, 31> kBlocks = {{
      {0, {1, 4}},      {1, {1, 2}},      {2, {32, 18}},   {3, {32, 20}},    {6, {32, 22}},    {7, {32, 24}},
      {8, {32, 34}},    {9, {32, 36}},    {10, {256, 84}}, {11, {256, 110}}, {12, {256, 144}}, {13, {256, 176}},
      {14, {256, 210}}, {15, {256, 292}}, {16, {256, 66}}, {17, {256, 74}},  {18, {256, 98}},  {19, {256, 50}},
      {20, {32, 18}},   {21, {256, 110}}, {22, {256, 82}}, {23, {256, 136}}, {24, {1, 1}},     {25, {1, 2}},
      {26, {1, 4}},     {27, {1, 8}},     {28, {1, 8}},    {29, {256, 56}},  {30, {1, 2}},     {34, {256, 54}},
      {35, {256, 66}},
  }};
  for (const auto& [known, block] : kBlocks) {
    if (known != type) continue;
    // Rounds up, as a partly filled block takes its full size: 100 values of type 2 need 4 blocks
    // of 32, so 4 * 18 = 72 bytes.
    const std::uint64_t blocks = (elements + block.values - 1) / block.values;
    if (blocks > std::numeric_limits<std::uint64_t>::max() / block.bytes) return std::nullopt;
    return blocks * block.bytes;
  }
  return std::nullopt;
}

// The key-value pairs after the counts: the header's facts, and the data
// alignment ("general.alignment", 32 when absent).
Result<GgufHeader> walk_metadata(HeaderReader& in, std::uint64_t pairs, std::uint64_t* alignment) {
  GgufHeader header;
  KeptNumbers numbers;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    ZQV_CHECK(in.count_value());
    ZQV_TRY(std::string key, in.text("a key"));
    ZQV_TRY(const std::uint64_t type64, in.unsigned_of(4));
    const auto type = static_cast<std::uint32_t>(type64);
    // A known key with an unexpected type falls through to skip_value, so its bytes are still
    // consumed. If architecture or name is repeated, the last one stands, unlike the kept numbers.
    if (key == "general.architecture" && type == kString) {
      ZQV_TRY(const std::string text, in.text("a general.architecture"));
      header.architecture = text::to_valid_utf8(text);
    } else if (key == "general.name" && type == kString) {
      ZQV_TRY(const std::string text, in.text("a general.name"));
      header.name = text::to_valid_utf8(text);
    } else if (is_count_key(key)) {
      ZQV_TRY(const std::optional<std::uint64_t> value, read_count_value(in, type));
      if (value) numbers.keep(std::move(key), *value);
    } else if (key == "general.alignment" && type == kUint32 && alignment != nullptr) {
      ZQV_TRY(*alignment, in.unsigned_of(4));
    } else {
      ZQV_CHECK(skip_value(in, type, 0));
    }
  }
  // Looked up after the loop, when the architecture is known: "llama" selects
  // "llama.context_length" and ignores numbers under other prefixes. Without an architecture both
  // facts stay none.
  if (header.architecture) {
    header.context_length = numbers.find(*header.architecture, ".context_length");
    header.block_count = numbers.find(*header.architecture, ".block_count");
  }
  return header;
}

struct Counts {
  std::uint64_t tensors = 0;
  std::uint64_t pairs = 0;
};

Result<Counts> read_start(HeaderReader& in) {
  Result<std::string> magic = in.raw(4);
  // A file too short for four bytes gets this message too, so it counts as no GGUF file rather
  // than as one cut short.
  if (!magic || *magic != "GGUF") return fail("not a GGUF file");
  ZQV_TRY(const std::uint64_t version, in.unsigned_of(4));
  // Version 1 stored its counts in 32 bits, and the reads below take 64.
  if (version < 2) return fail("GGUF v" + std::to_string(version) + " is too old");
  ZQV_TRY(const std::uint64_t tensors, in.count());
  ZQV_TRY(const std::uint64_t pairs, in.count());
  return Counts{tensors, pairs};
}

Result<HeaderReader> open_reader(const std::filesystem::path& path) {
  ZQV_TRY(fs::File file, fs::open_file(path, fs::Open::read));
  struct stat info {};
  // The size is taken from the open descriptor, so it belongs to the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(file.fd(), &info) != 0) return fail(fs::os_error("read", path, errno));
  return HeaderReader(std::move(file), static_cast<std::uint64_t>(info.st_size));
}

}  // namespace

bool gguf_cut_short(const Error& error) {
  // The first text is a whole message and is compared as such; the second stands in the middle of
  // a sentence, after the tensor's name, and is searched for.
  return error.message() == kEndsEarly || error.message().find(kPastTheEnd) != std::string::npos;
}

Result<GgufHeader> read_gguf_header(const std::filesystem::path& path) {
  ZQV_TRY(HeaderReader in, open_reader(path));
  ZQV_TRY(const Counts counts, read_start(in));
  // Stops before the tensor table and passes no place for the alignment, so success here says
  // nothing about the tensors.
  return walk_metadata(in, counts.pairs, nullptr);
}

Result<void> check_gguf_tensor_data(const std::filesystem::path& path) {
  ZQV_TRY(HeaderReader in, open_reader(path));
  ZQV_TRY(const Counts counts, read_start(in));
  std::uint64_t alignment = 32;
  ZQV_CHECK(walk_metadata(in, counts.pairs, &alignment));
  // A power of two shares no bit with the number below it: 32 & 31 is 0, while 48 & 47 is 32. Zero
  // would pass that test and then divide by zero below, so it is refused separately.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0)
    return fail("the GGUF header's alignment is not a power of two");

  // The furthest end, and the tensor it belongs to, relative to the data's start.
  std::uint64_t furthest = 0;
  std::string furthest_name;
  for (std::uint64_t i = 0; i < counts.tensors; ++i) {
    ZQV_CHECK(in.count_value());
    ZQV_TRY(std::string name, in.text("a tensor name"));
    ZQV_TRY(const std::uint64_t dimensions, in.unsigned_of(4));
    if (dimensions > kGgufMaxDimensions)
      return fail("a GGUF tensor with " + std::to_string(dimensions) + " dimensions");
    // Starting at one makes a tensor without dimensions a single value.
    std::uint64_t elements = 1;
    for (std::uint64_t d = 0; d < dimensions; ++d) {
      ZQV_TRY(const std::uint64_t extent, in.count());
      elements = extent != 0 && elements > std::numeric_limits<std::uint64_t>::max() / extent
                     ? std::numeric_limits<std::uint64_t>::max()
                     : elements * extent;
    }
    ZQV_TRY(const std::uint64_t type, in.unsigned_of(4));
    ZQV_TRY(const std::uint64_t offset, in.count());
    // A type of unknown block size must at least start inside the file.
    const std::uint64_t bytes = tensor_bytes(static_cast<std::uint32_t>(type), elements).value_or(1);
    // An offset close to the 64-bit maximum would wrap to a small end and look as if it fitted; it
    // is held at the maximum, which fails the final comparison.
    const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - bytes
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : offset + bytes;
    // With >= the first tensor sets the name even if its end is 0, and of several with the same
    // end the last is named.
    if (end >= furthest) {
      furthest = end;
      furthest_name = text::to_valid_utf8(name);
    }
  }
  // The data begins at the first multiple of the alignment at or after the tensor table, so the
  // position is right only once the last entry has been read: 1000 with an alignment of 32 gives
  // 1024.
  const std::uint64_t data_start = (in.position() + alignment - 1) / alignment * alignment;
  // The start is compared first so that the subtraction can't wrap when the file ends before it. A
  // file that lists no tensors has no data to miss and may end there.
  if (counts.tensors == 0 || (data_start <= in.size() && furthest <= in.size() - data_start)) return {};
  return fail("tensor '" + furthest_name + "' " + std::string(kPastTheEnd) + " (" + std::to_string(in.size()) +
              " bytes): the model is damaged or incomplete");
}

}  // namespace zqv::runtime::home
