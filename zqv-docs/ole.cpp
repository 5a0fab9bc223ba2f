/*
 * Reads compound files, which hold a tree of named streams cut into sectors. Parsing goes in a
 * fixed order, since each step needs the one before: the header, the sector table, the directory,
 * then the small-piece table and the stream those pieces live in. Lookup then walks the directory
 * by path, and reading a stream follows its chain through one of the two tables. A bad header is
 * an error, but a broken chain just ends, so a stream can come back shorter than its entry says.
 */
#include "zqv-docs/detail/ole.hpp"

#include <unordered_set>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/platform/files.hpp"
#include "zqv-docs/detail/strings.hpp"

namespace zqv::docs {
namespace {

constexpr std::uint64_t kMaxFile = 0x40000000;
constexpr std::uint64_t kMaxStream = 0x10000000;
// One byte more than kMaxStream, so a stream of the largest size accepted isn't cut by the cap.
constexpr std::uint64_t kChainCap = 0x10000001;
constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Doesn't check bounds: the caller must know that four bytes follow `at`. The casts through
// unsigned char keep bytes of 0x80 and up from sign-extending into the higher ones.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The byte range of sector s, or none when it overflows or runs past the file.
std::optional<std::uint64_t> sector_offset(const CompoundFile& f, std::uint64_t s) {
  // Sector 0 starts one sector into the file, so with 512-byte sectors sector 2 starts at 1536.
  // The division below catches a product that wrapped.
  const std::uint64_t start = (s + 1) * f.sector_size;
  if (start / f.sector_size != s + 1 || start + f.sector_size < start) return std::nullopt;
  if (start + f.sector_size > f.bytes.size()) return std::nullopt;
  return start;
}

// Needs the full 128 bytes of a directory record, since the last field read ends at byte 127.
CompoundEntry parse_entry(const CompoundFile& f, std::string_view e) {
  CompoundEntry entry;
  const std::size_t length = static_cast<unsigned char>(e[64]) | static_cast<unsigned char>(e[65]) << 8;
  // The length counts bytes and includes one closing unit, so 10 means 4 units of name. The cap of
  // 31 keeps a wrong length from running into the fields that start at byte 64.
  const std::size_t units = length < 2 ? 0 : std::min<std::size_t>(length / 2 - 1, 31);
  entry.name = *text::utf16_to_utf8(utf16le_units(e.substr(0, 2 * units)));
  entry.object_type = static_cast<std::uint8_t>(e[66]);
  entry.left = u32_at(e, 68);
  entry.right = u32_at(e, 72);
  entry.child = u32_at(e, 76);
  entry.start = u32_at(e, 116);
  entry.size = u32_at(e, 120);
  // With 512-byte sectors the upper half of the size is ignored, whatever it holds.
  if (f.sector_size != 512) entry.size |= static_cast<std::uint64_t>(u32_at(e, 124)) << 32;
  return entry;
}

bool names_match(std::string_view a, std::string_view b) {
  return text::equal_ascii_ci(a, b) || text::fold_case(a) == text::fold_case(b);
}

// Follows a chain of 64-byte pieces inside the mini stream, with mini_fat giving the next piece. A
// size of 130 takes three pieces, 192 bytes, and is then trimmed to 130.
std::string read_mini_chain(const CompoundFile& f, std::uint32_t m, std::uint64_t size) {
  std::string out;
  if (m > 0xFFFFFFFD) return out;
  std::unordered_set<std::uint32_t> visited;
  for (;;) {
    // A piece seen before means the chain loops, and what was gathered so far is kept.
    if (!visited.insert(m).second) break;
    if (out.size() >= size) break;
    const std::uint64_t at = static_cast<std::uint64_t>(m) * 64;
    if (at + 64 > f.mini_stream.size()) break;
    out.append(f.mini_stream, at, 64);
    if (m >= f.mini_fat.size()) break;
    m = f.mini_fat[m];
    if (m >= 0xFFFFFFFE) break;
  }
  if (out.size() > size) out.resize(size);
  return out;
}

}  // namespace

Failure structure_damaged() { return fail(std::string(kStructureDamaged)); }

Result<std::uint16_t> read_u16_le(std::string_view bytes, std::size_t offset) {
  // The offset is compared first so that the subtraction can't wrap.
  if (offset > bytes.size() || bytes.size() - offset < 2) return structure_damaged();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

Result<std::uint32_t> read_u32_le(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return structure_damaged();
  return u32_at(bytes, offset);
}

// Joins the sectors of a chain, with fat giving the next one. It stops without an error at a
// repeated sector, one outside the file or one the table doesn't cover, so callers must accept a
// short result. The cap is tested before a sector is added, so without a limit the result can pass
// it by part of a sector.
std::string read_sector_chain(const CompoundFile& f, std::uint32_t start, std::optional<std::uint64_t> limit) {
  const std::uint64_t cap = limit ? std::min(*limit, kChainCap) : kChainCap;
  std::string out;
  if (start > 0xFFFFFFFD) return out;
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t s = start;
  for (;;) {
    if (!visited.insert(s).second) break;
    if (out.size() >= cap) break;
    std::optional<std::uint64_t> at = sector_offset(f, s);
    if (!at) break;
    out.append(f.bytes, *at, f.sector_size);
    if (s >= f.fat.size()) break;
    s = f.fat[s];
    if (s >= 0xFFFFFFFE) break;
  }
  if (limit && out.size() > *limit) out.resize(*limit);
  return out;
}

Result<CompoundFile> parse_compound_file(std::string bytes) {
  CompoundFile f;
  f.bytes = std::move(bytes);
  // The view is taken after the move, so it looks at the bytes that f owns.
  const std::string_view b = f.bytes;
  if (b.size() < 8 || b.substr(0, 8) != kSignature) return structure_damaged();
  if (b.size() < 32) return structure_damaged();
  const unsigned shift = static_cast<unsigned char>(b[30]) | static_cast<unsigned char>(b[31]) << 8;
  if (shift < 7 || shift > 16) return structure_damaged();
  f.sector_size = std::uint64_t{1} << shift;
  if (b.size() < 60) return structure_damaged();
  f.mini_cutoff = u32_at(b, 56);
  if (b.size() < 512) return structure_damaged();
  std::vector<std::uint32_t> difat;
  // These 109 numbers fill bytes 76 to 511, which is why the file must hold at least 512.
  for (std::size_t i = 0; i < 109; ++i) difat.push_back(u32_at(b, 76 + 4 * i));
  std::unordered_set<std::uint32_t> visited;
  // Further table sector numbers come in linked sectors whose last slot names the next one: a
  // 512-byte sector gives 127 numbers and a link. The visited set ends a loop.
  for (std::uint32_t s = u32_at(b, 68); s <= 0xFFFFFFFD && visited.insert(s).second;) {
    std::optional<std::uint64_t> at = sector_offset(f, s);
    if (!at) break;
    const std::size_t per = f.sector_size / 4;
    for (std::size_t i = 0; i + 1 < per; ++i) difat.push_back(u32_at(b, *at + 4 * i));
    s = u32_at(b, *at + 4 * (per - 1));
  }
  std::uint32_t n = u32_at(b, 44);
  if (n == 0) n = 1;
  for (std::size_t i = 0; i < difat.size() && n > 0; ++i) {
    if (difat[i] >= 0xFFFFFFFE) continue;
    // Counted before the offset is checked, so a sector outside the file still uses up one of the
    // n the header announced, while the skipped slots above don't.
    --n;
    std::optional<std::uint64_t> at = sector_offset(f, difat[i]);
    if (!at) continue;
    for (std::size_t k = 0; k < f.sector_size / 4; ++k) f.fat.push_back(u32_at(b, *at + 4 * k));
  }
  const std::string directory = read_sector_chain(f, u32_at(b, 48), std::nullopt);
  for (std::size_t at = 0; at + 128 <= directory.size(); at += 128)
    f.entries.push_back(parse_entry(f, std::string_view(directory).substr(at, 128)));
  const std::string mini_fat = read_sector_chain(f, u32_at(b, 60), std::nullopt);
  for (std::size_t at = 0; at + 4 <= mini_fat.size(); at += 4) f.mini_fat.push_back(u32_at(mini_fat, at));
  // The first entry's chain holds the mini stream, so this has to wait for both the sector table
  // and the directory.
  if (!f.entries.empty()) f.mini_stream = read_sector_chain(f, f.entries[0].start, f.entries[0].size);
  return f;
}

Result<CompoundFile> open_compound_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Refuses by size before anything is loaded. If the size can't be had, the read below decides
  // and reports the reason.
  if (!ec && size > kMaxFile) return fail("The file is too large to read.");
  Result<std::string> bytes = read_whole_file(path, kMaxFile);
  if (!bytes) return fail("The file can't be read (" + bytes.error().message() + ").");
  return parse_compound_file(std::move(*bytes));
}

// Goes down one level per piece of the path. Empty pieces are skipped, so "/a//b" finds the same
// entry as "a/b", and an empty path gives the first entry.
const CompoundEntry* find_compound_entry(const CompoundFile& f, std::string_view path) {
  if (f.entries.empty()) return nullptr;
  std::size_t current = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (piece.empty()) continue;
    // Siblings form a binary tree through left and right. The search visits it whole instead of
    // trusting its order, so a badly sorted directory still works. Indexes past the entries count
    // as no sibling, and repeats are dropped so that a loop ends.
    std::vector<std::uint32_t> stack{f.entries[current].child};
    std::unordered_set<std::uint32_t> visited;
    bool found = false;
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      stack.pop_back();
      if (i >= f.entries.size() || !visited.insert(i).second) continue;
      if (names_match(f.entries[i].name, piece)) {
        current = i;
        found = true;
        break;
      }
      stack.push_back(f.entries[i].left);
      stack.push_back(f.entries[i].right);
    }
    if (!found) return nullptr;
  }
  return &f.entries[current];
}

// An absent stream, or an entry that isn't a stream, is an empty optional and not a failure.
// Failure is kept for a stream over the size limit.
Result<std::optional<std::string>> read_stream(const CompoundFile& f, std::string_view path) {
  const CompoundEntry* entry = find_compound_entry(f, path);
  if (entry == nullptr || entry->object_type != 2) return std::optional<std::string>();
  if (entry->size > kMaxStream)
    return fail("The file is too large to read (its " + std::string(path) + " stream is over 256 MB).");
  // The cutoff decides which table the start number belongs to. With a cutoff of 4096, a stream of
  // 4095 bytes is read from the mini stream and one of 4096 from whole sectors.
  if (entry->size < f.mini_cutoff) return std::optional<std::string>(read_mini_chain(f, entry->start, entry->size));
  return std::optional<std::string>(read_sector_chain(f, entry->start, entry->size));
}

}  // namespace zqv::docs
