/*
 * Finds a skill by name under a home folder, using the front matter of each SKILL.md and the
 * on/off entries of config.toml. The walk reads a bounded head of each file and collects those
 * whose name matches; the search then sorts them and takes the first whose whole text can be read.
 * Only then is config.toml consulted, so an entry can switch off the skill found but can't make
 * the search go on to another. A failed read, parse or UTF-8 check drops that candidate or leaves
 * the entries empty, and no error reaches the caller.
 */
#include "zqv-skills/front_matter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/toml/document.hpp"

namespace zqv::skills {
namespace stdfs = std::filesystem;

namespace {

constexpr int kWalkDepth = 6;
constexpr int kWalkBudget = 2000;
// How much of each SKILL.md the walk reads to learn its name: a front matter
// longer than this isn't read, and its folder's name is the skill's.
constexpr std::size_t kHeadBytes = 64 * 1024;

bool has_system_component(const stdfs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const stdfs::path& part) { return part == ".system"; });
}

// Both kinds of slash split the path on every platform, and empty parts are skipped:
// "a/b/SKILL.md" and "a\b\" both give "b".
std::optional<std::string> last_component_key(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one past the last character, so the end of the path closes the last part as a
  // slash would.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (i > start) parts.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  if (!parts.empty() && parts.back() == "SKILL.md") {
    parts.pop_back();
  }
  // A bare "SKILL.md" leaves no part, and "." or ".." names no folder by itself, so none of them
  // can be a key.
  if (parts.empty() || parts.back() == ".." || parts.back() == ".") return std::nullopt;
  if (!text::is_valid_utf8(parts.back())) return std::nullopt;
  return std::string(parts.back());
}

struct Head {
  std::string bytes;
  bool whole = false;  // the file ended within the bytes read
};

Result<Head> read_head(const stdfs::path& path, std::size_t limit) {
  Result<fs::File> file = fs::open_file(path, fs::Open::read);
  if (!file) return fail(std::move(file).error());
  Head head;
  // One byte more than the limit tells whether the file goes on.
  struct stat st {};
  // The size is only a hint for the reservation: when it is unknown or 0 the loop below still
  // reads until the file ends.
  if (::fstat(file->fd(), &st) == 0 && st.st_size > 0)
    head.bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  char chunk[16 * 1024];
  while (head.bytes.size() <= limit) {
    Result<std::size_t> n = file->read_some(chunk, std::min(sizeof chunk, limit + 1 - head.bytes.size()));
    if (!n) return fail(std::move(n).error());
    if (*n == 0) break;
    head.bytes.append(chunk, *n);
  }
  // With a limit of 65536, a file of just that size stops on an empty read and is whole; one of
  // 65537 bytes fills the extra byte and is cut back to 65536.
  head.whole = head.bytes.size() <= limit;
  if (!head.whole) head.bytes.resize(limit);
  return head;
}

// The end of a head cut short: no character split at the cut, and no "\r"
// whose "\n" may follow.
void trim_cut(std::string& text) {
  // Steps back over continuation bytes (10xxxxxx) to just after the byte that begins the last
  // character.
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    // The first byte tells how long the character should be. A text ending in E2 82 has two bytes
    // of three, so both go; E2 82 AC is complete and stays. A byte that can't begin a character
    // counts as length 1, stays, and is left for the UTF-8 check to reject.
    const std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (text.size() - (lead - 1) < length) text.resize(lead - 1);
  }
  if (text.ends_with('\r')) text.pop_back();
}

// The text with "\r\n" made "\n", without a copy when there is none.
std::string with_line_feeds(std::string text) {
  if (text.find("\r\n") == std::string::npos) return text;
  return normalize_line_ends(text);
}

// What the walk learns of a SKILL.md from its head: the skill's name (empty
// when the front matter gives none), and the whole text when the head is the
// whole file, so the file chosen needn't be read again.
struct HeadRead {
  std::string name;
  std::optional<std::string> whole_text;
};

// None when the head isn't UTF-8 (the file then is no skill).
std::optional<HeadRead> read_name(Head head) {
  // This must come before the UTF-8 check, or a character split at the cut would make a long but
  // valid file count as no skill.
  if (!head.whole) trim_cut(head.bytes);
  if (!text::is_valid_utf8(head.bytes)) return std::nullopt;
  std::string text = with_line_feeds(std::move(head.bytes));
  // split_front_matter also accepts a final "\n---" as the closing line, which in a cut head could
  // be the start of a longer line; hence the stricter test for a cut head.
  HeadRead read;
  // A head cut short holds the front matter only when its closing line is in it.
  if (head.whole || text.find("\n---\n", 4) != std::string::npos)
    if (auto split = split_front_matter(text))
      if (auto value = front_matter_value(split->front_matter, "name")) read.name = std::move(*value);
  if (head.whole) read.whole_text = std::move(text);
  return read;
}

struct Candidate {
  stdfs::path dir;
  std::optional<std::string> text;  // the whole text, when the walk read it all
};

struct Walk {
  std::string_view name;
  int budget = kWalkBudget;
  std::vector<Candidate> found;

  // Looks into the folders directly in `dir` and calls itself for those without a SKILL.md.
  // Matches are added in the order the file system lists them, so the caller has to sort. A
  // listing that fails midway keeps what was found before.
  void folder(const stdfs::path& dir, int depth) {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      const stdfs::directory_entry& entry = *it;
      std::error_code kind_ec;
      // The link test comes first because is_directory follows links; skipping linked folders also
      // keeps the walk out of cycles. Plain files cost nothing from the budget.
      if (entry.is_symlink(kind_ec) || !entry.is_directory(kind_ec)) continue;
      // One count serves the whole walk, nested calls included; at 0 no further folder is looked
      // into.
      if (budget == 0) continue;
      --budget;
      const stdfs::path skill_md = entry.path() / "SKILL.md";
      std::error_code md_ec;
      const stdfs::file_status status = stdfs::status(skill_md, md_ec);
      // Only a folder without a SKILL.md is searched further, so a skill nested inside another
      // skill isn't found. Depth starts at 6 and the sixth level runs with 1, where folders are
      // still checked but not entered.
      if (md_ec || !stdfs::exists(status)) {
        if (depth > 1) folder(entry.path(), depth - 1);
        continue;
      }
      if (!stdfs::is_regular_file(status)) continue;
      // Only the head is read here: a longer file is read whole for the one chosen.
      Result<Head> head = read_head(skill_md, kHeadBytes);
      if (!head) continue;
      std::optional<HeadRead> read = read_name(std::move(*head));
      if (!read) continue;
      // Without a name in its front matter the skill goes by its folder's name, made valid UTF-8
      // for the comparison.
      if (read->name.empty()) read->name = text::to_valid_utf8(entry.path().filename().string());
      if (read->name == name) found.push_back({entry.path(), std::move(read->whole_text)});
    }
  }
};

// A missing or broken config.toml gives no entries, which skill_enabled takes as switched on.
std::vector<SkillConfigEntry> home_config_entries(const stdfs::path& home) {
  Result<std::string> text = fs::read_file(home / "config.toml");
  if (!text || !text::is_valid_utf8(*text)) return {};
  Result<toml::Document> document = toml::Document::parse(*text);
  if (!document) return {};
  return skill_config_entries(*document);
}

}  // namespace

// Both views point into `text`, which must outlive them. For "---\nname: x\n---\nHi" the closing
// line is found at 11, so the front matter is the 7 characters from 4 and the body starts at 16.
std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
  constexpr std::string_view open = "---\n";
  if (!text.starts_with(open)) return std::nullopt;
  if (const std::size_t close = text.find("\n---\n", open.size()); close != std::string_view::npos)
    return FrontMatterSplit{text.substr(open.size(), close - open.size()), text.substr(close + 5)};
  // Eight is the opening "---\n" plus the final "\n---", so one line feed can't serve both:
  // "---\n---" has no front matter.
  if (text.size() >= 8 && text.ends_with("\n---"))
    return FrontMatterSplit{text.substr(open.size(), text.size() - open.size() - 4), {}};
  return std::nullopt;
}

std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
  std::size_t start = 0;
  while (start <= front_matter.size()) {
    const std::size_t end = front_matter.find('\n', start);
    std::string_view line = front_matter.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The key must start the line and the colon must follow at once: neither "  name: x" nor "name
    // : x" matches "name".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      const std::string_view value = text::trim(line.substr(key.size() + 1));
      if (value.starts_with('"')) {
        Result<json::Value> decoded = json::parse(value);
        if (decoded && decoded->is_string()) return decoded->get<std::string>();
      }
      // Reached also when a value opens with a quote but isn't one JSON string: `"a" b` becomes
      // `a" b`. An empty value, or one of quotes only, gives an empty string, which differs from a
      // key that isn't there.
      const std::size_t first = value.find_first_not_of("\"'");
      if (first == std::string_view::npos) return std::string();
      const std::size_t last = value.find_last_not_of("\"'");
      return std::string(value.substr(first, last - first + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string_view skill_body(std::string_view text) {
  std::string_view body = text;
  if (std::optional<FrontMatterSplit> split = split_front_matter(text)) body = split->body;
  while (body.starts_with('\n')) body.remove_prefix(1);
  return text::trim_end(body);
}

// A name wins over a path, and an entry with neither is dropped. An `enabled` that is absent or
// not a boolean counts as true.
std::optional<SkillConfigEntry> read_skill_config_entry(const toml::TableLike& table) {
  SkillConfigEntry entry;
  if (const toml::Item* enabled = table.get("enabled")) entry.enabled = enabled->as_bool().value_or(true);
  if (const toml::Item* name = table.get("name"); name && name->as_string()) {
    entry.key = *name->as_string();
    return entry;
  }
  if (const toml::Item* path = table.get("path"); path && path->as_string()) {
    std::optional<std::string> key = last_component_key(*path->as_string());
    if (!key) return std::nullopt;
    entry.key = std::move(*key);
    return entry;
  }
  return std::nullopt;
}

std::vector<SkillConfigEntry> skill_config_entries(const toml::Document& document) {
  std::vector<SkillConfigEntry> entries;
  const toml::Item* skills = document.root().get("skills");
  const toml::TableLike* table = skills ? skills->as_table_like() : nullptr;
  if (table == nullptr) return entries;
  const toml::Item* config = table->get("config");
  const toml::ArrayOfTables* tables = config ? config->as_array_of_tables() : nullptr;
  if (tables == nullptr) return entries;
  // File order is kept, because skill_enabled lets the later of two entries for a skill decide.
  for (const toml::Table& t : *tables)
    if (std::optional<SkillConfigEntry> entry = read_skill_config_entry(t)) entries.push_back(std::move(*entry));
  return entries;
}

bool skill_enabled(const std::vector<SkillConfigEntry>& entries, std::string_view name, std::string_view folder_name) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->key == name || it->key == folder_name) return it->enabled;
  return true;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t from = 0;;) {
    // Only pairs are changed, a lone "\r" stays: "a\r\r\nb" becomes "a\r\nb", since the search
    // goes on from the "\n" and never sees the new pair.
    const std::size_t crlf = text.find("\r\n", from);
    if (crlf == std::string_view::npos) {
      out.append(text.substr(from));
      return out;
    }
    out.append(text.substr(from, crlf - from));
    from = crlf + 1;  // the "\n" starts the next run
  }
}

SkillLookup find_skill_in_home(const stdfs::path& home, std::string_view name) {
  if (!home.is_absolute()) return lookup::NotFound{};
  Walk walk{name, kWalkBudget, {}};
  walk.folder(home / "skills", kWalkDepth);
  std::sort(walk.found.begin(), walk.found.end(), [](const Candidate& a, const Candidate& b) {
    const bool a_system = has_system_component(a.dir), b_system = has_system_component(b.dir);
    // When just one of the two is under ".system", the other goes first. Ties are settled by path,
    // so the result doesn't depend on listing order.
    if (a_system != b_system) return b_system;
    return a.dir.compare(b.dir) < 0;
  });
  // The first whose whole text reads as UTF-8 (one that doesn't is no skill).
  auto best = walk.found.begin();
  std::string text;
  for (; best != walk.found.end(); ++best) {
    // A text kept by the walk was already checked and has its line ends changed; for a longer file
    // only the head was checked, so both steps are done on the whole below.
    if (best->text) {
      text = std::move(*best->text);
      break;
    }
    Result<std::string> bytes = fs::read_file(best->dir / "SKILL.md");
    if (!bytes || !text::is_valid_utf8(*bytes)) continue;
    text = with_line_feeds(std::move(*bytes));
    break;
  }
  if (best == walk.found.end()) return lookup::NotFound{};
  const std::string folder_name = best->dir.filename().string();
  const std::string folder_key = text::is_valid_utf8(folder_name) ? folder_name : std::string();
  if (!skill_enabled(home_config_entries(home), name, folder_key)) return lookup::SwitchedOff{};
  // Worked out before the return, where `dir` is moved from first.
  const bool builtin = has_system_component(best->dir);
  return lookup::Found{std::move(best->dir), std::move(text), builtin};
}

}  // namespace zqv::skills
