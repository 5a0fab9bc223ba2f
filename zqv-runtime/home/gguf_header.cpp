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

constexpr int kMaxNesting = 4;
constexpr std::size_t kBufferBytes = 64 * 1024;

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

Error ends_early() { return Error("the GGUF header ends early"); }

// Little-endian reads through one buffer. Every length is checked against
// what the file still holds, and against the metadata limit, before
// anything is read, skipped or allocated.
class HeaderReader {
 public:
  HeaderReader(fs::File file, std::uint64_t size)
      : file_(std::move(file)),
        size_(size),
        buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kBufferBytes))) {}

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
    if (++values_ > kGgufMaxValues) {
      return fail("the GGUF header holds more than " + std::to_string(kGgufMaxValues) + " values");
    }
    return {};
  }

  Result<std::uint64_t> count() { return unsigned_of(8); }

 private:
  Result<void> check_room(std::uint64_t bytes) const {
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
      const ssize_t got = ::pread(file_.fd(), buffer_.data() + buffer_filled_, wanted - buffer_filled_,
                                  static_cast<off_t>(buffer_start_ + buffer_filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(fs::os_error("read", file_.path(), errno));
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

Result<void> skip_value(HeaderReader& in, std::uint32_t type, int depth) {
  if (const std::optional<std::size_t> size = fixed_size(type)) return in.skip(*size);
  if (type == kString) return in.skip_string();
  if (type != kArray) return fail("unknown GGUF type " + std::to_string(type));
  if (depth >= kMaxNesting) return fail("the GGUF header nests arrays too deeply");
  ZQV_TRY(const std::uint64_t element_type, in.unsigned_of(4));
  ZQV_TRY(const std::uint64_t count, in.count());
  if (const std::optional<std::size_t> size = fixed_size(static_cast<std::uint32_t>(element_type))) {
    if (count > std::numeric_limits<std::uint64_t>::max() / *size) return fail(ends_early());
    return in.skip(count * *size);
  }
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
  const std::size_t size = *fixed_size(type);
  ZQV_TRY(std::uint64_t value, in.unsigned_of(size));
  const bool is_signed = type == kInt32 || type == kInt64;
  if (is_signed && (value >> (size * 8 - 1)) & 1) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(value);
}

bool is_count_key(std::string_view key) { return key.ends_with(".context_length") || key.ends_with(".block_count"); }

// The numbers seen under any prefix, in file order: the architecture may
// come after them. The first of each key counts.
class KeptNumbers {
 public:
  void keep(std::string key, std::uint64_t value) {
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

}  // namespace

Result<GgufHeader> read_gguf_header(const std::filesystem::path& path) {
  ZQV_TRY(fs::File file, fs::open_file(path, fs::Open::read));
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(fs::os_error("read", path, errno));
  HeaderReader in(std::move(file), static_cast<std::uint64_t>(info.st_size));

  Result<std::string> magic = in.raw(4);
  if (!magic || *magic != "GGUF") return fail("not a GGUF file");
  ZQV_TRY(const std::uint64_t version, in.unsigned_of(4));
  if (version < 2) return fail("GGUF v" + std::to_string(version) + " is too old");
  ZQV_TRY(const std::uint64_t tensors, in.count());
  ZQV_TRY(const std::uint64_t pairs, in.count());
  (void)tensors;

  GgufHeader header;
  KeptNumbers numbers;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    ZQV_CHECK(in.count_value());
    ZQV_TRY(std::string key, in.text("a key"));
    ZQV_TRY(const std::uint64_t type64, in.unsigned_of(4));
    const auto type = static_cast<std::uint32_t>(type64);
    if (key == "general.architecture" && type == kString) {
      ZQV_TRY(const std::string text, in.text("a general.architecture"));
      header.architecture = text::to_valid_utf8(text);
    } else if (key == "general.name" && type == kString) {
      ZQV_TRY(const std::string text, in.text("a general.name"));
      header.name = text::to_valid_utf8(text);
    } else if (is_count_key(key)) {
      ZQV_TRY(const std::optional<std::uint64_t> value, read_count_value(in, type));
      if (value) numbers.keep(std::move(key), *value);
    } else {
      ZQV_CHECK(skip_value(in, type, 0));
    }
  }
  if (header.architecture) {
    header.context_length = numbers.find(*header.architecture, ".context_length");
    header.block_count = numbers.find(*header.architecture, ".block_count");
  }
  return header;
}

}  // namespace zqv::runtime::home
