/*
 * Reads, lists, saves, deletes and imports skill folders, and reads or writes the instructions in
 * AGENTS.md. A path built from a given name goes through skill_dir, which checks the name first.
 * An import makes its checks before it writes, then fills a staging folder and renames that into
 * place. No state is kept between calls, so each call sees the disk as it is then.
 */
#include "zqv-runtime/home/skills.hpp"

#include <algorithm>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/json/format.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-records/settings/list_edits.hpp"
#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/home/detail/patterns.hpp"
#include "zqv-skills/front_matter.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;
using skills::front_matter_value;
using skills::FrontMatterSplit;
using skills::split_front_matter;

namespace {

// Files and folders both count. Exactly 2000 entries pass; the 2001st fails the import.
constexpr std::size_t kMaxImportEntries = 2000;
constexpr std::uint64_t kMaxImportBytes = 50ull * 1024 * 1024;

Error skill_problem(std::string_view code, std::string_view name) {
  return Problem(code).with_str_param("name", name).into_error();
}

Error text_too_long() { return Problem("textTooLong").with_u64_param("maxBytes", kMaxSkillTextBytes).into_error(); }

std::string without_carriage_returns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return right before a line feed is dropped: "a\r\r\nb" becomes "a\r\nb", and
    // a lone one stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The text of a file when it is UTF-8; none otherwise.
std::optional<std::string> read_utf8(const stdfs::path& path) {
  Result<std::string> bytes = fs::read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

bool is_real_folder(const stdfs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder is not a real folder; nor is a
  // missing path.
  return stdfs::is_directory(stdfs::symlink_status(path, ec));
}

// True for a dangling link too, since the link itself takes up the name.
bool something_at(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

// The name a skill's text gives, else the fallback.
std::string declared_name(std::string_view text, std::string_view fallback) {
  if (auto split = split_front_matter(text))
    if (auto name = front_matter_value(split->front_matter, "name"); name && !name->empty()) return *name;
  return std::string(fallback);
}

// The last component of a path as a file name: trailing separators and "."
// don't count; ".." or a bare root give none.
std::string last_component(const stdfs::path& path) {
  // "/x/notes/" ends in an empty part, which is passed over, so the result is "notes".
  std::string last;
  for (const stdfs::path& part : path.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last == ".." || !text::is_valid_utf8(last)) return {};
  return last;
}

struct CollectedEntry {
  stdfs::path relative;
  std::optional<std::uint64_t> size;  // none for a folder
};

// Lists the tree below `source` with paths relative to it. A folder is listed before what it
// holds; copy_into_staging relies on that order to create folders before the files in them.
Result<void> collect_skill_files(const stdfs::path& source, const stdfs::path& relative,
                                 std::vector<CollectedEntry>& out) {
  std::error_code ec;
  stdfs::directory_iterator it(source / relative, ec);
  if (ec) return fail(fs::os_error("read the folder", source / relative, ec.value()));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fs::os_error("read the folder", source / relative, ec.value()));
    const stdfs::path entry_relative = relative / it->path().filename();
    const stdfs::file_status status = stdfs::symlink_status(it->path(), ec);
    if (ec) return fail(fs::os_error("look at", it->path(), ec.value()));
    // Links are neither listed nor followed, so the walk can't leave the source or run in a
    // circle.
    if (stdfs::is_symlink(status)) continue;
    if (stdfs::is_directory(status)) {
      if (it->path().filename() == ".git") continue;
      out.push_back({entry_relative, std::nullopt});
      // Checked before the descent as well as after it, so that a deep chain of folders stops at
      // the limit.
      if (out.size() > kMaxImportEntries) return fail(skill_too_large_problem());
      ZQV_CHECK(collect_skill_files(source, entry_relative, out));
    } else {
      const std::uintmax_t size = stdfs::file_size(it->path(), ec);
      if (ec) return fail(fs::os_error("read the size of", it->path(), ec.value()));
      out.push_back({entry_relative, size});
    }
    if (out.size() > kMaxImportEntries) return fail(skill_too_large_problem());
  }
  return {};
}

// Copies a file's bytes without following a link that took its place.
Result<void> copy_file_contents(const stdfs::path& from, const stdfs::path& to) {
  ZQV_TRY(fs::File in, fs::open_no_follow(from, fs::Open::read));
  ZQV_TRY(fs::File out, fs::open_file(to, fs::Open::create_new));
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    ZQV_TRY(const std::size_t got, in.read_some(buffer.data(), buffer.size()));
    if (got == 0) break;
    ZQV_CHECK(out.write_all(std::string_view(buffer.data(), got)));
  }
  // The result of closing is passed on, so a failure reported only then still fails the copy.
  return out.close();
}

Result<void> copy_into_staging(const stdfs::path& source, const stdfs::path& staging, const stdfs::path& skills,
                               const std::vector<CollectedEntry>& entries, const stdfs::path& target) {
  std::error_code ec;
  stdfs::create_directories(staging, ec);
  if (ec) return fail(fs::os_error("create", staging, ec.value()));
  // The rename below doesn't create the parent of its target, so "skills" must exist by then.
  stdfs::create_directories(skills, ec);
  if (ec) return fail(fs::os_error("create", skills, ec.value()));
  for (const CollectedEntry& entry : entries) {
    if (!entry.size) {
      stdfs::create_directory(staging / entry.relative, ec);
      if (ec) return fail(fs::os_error("create", staging / entry.relative, ec.value()));
    } else {
      ZQV_CHECK(copy_file_contents(source / entry.relative, staging / entry.relative));
    }
  }
  // The last step: the skill appears under its final name only once all its files are copied.
  stdfs::rename(staging, target, ec);
  if (ec) return fail(fs::os_error("move the imported skill to", target, ec.value()));
  return {};
}

}  // namespace

std::string json_string_literal(std::string_view text) {
  std::string out;
  json::format::append_quoted(out, text);
  return out;
}

Result<stdfs::path> skill_dir(const stdfs::path& home, std::string_view name) {
  // The check comes before the path is built; callers depend on it to keep names that aren't skill
  // names out of paths.
  if (!is_skill_name(name)) return fail(skill_problem("skillBadName", name));
  return home / "skills" / name;
}

// The name is the caller's, even where the front matter gives another. Text without front matter
// becomes the body whole, with an empty description.
Skill parse_skill(std::string_view name, std::string_view text) {
  const std::string unix_text = without_carriage_returns(text);
  Skill skill;
  skill.name = std::string(name);
  if (const std::optional<FrontMatterSplit> split = split_front_matter(unix_text)) {
    skill.description = front_matter_value(split->front_matter, "description").value_or("");
    std::string_view body = split->body;
    while (body.starts_with('\n')) body.remove_prefix(1);
    // Blank lines around the body are dropped here because save_skill writes its own; otherwise
    // each read and save would add more.
    skill.body = std::string(text::trim_end(body));
  } else {
    skill.body = std::string(text::trim_end(unix_text));
  }
  return skill;
}

Result<Skill> read_skill(const stdfs::path& home, std::string_view name) {
  ZQV_TRY(const stdfs::path folder, skill_dir(home, name));
  const std::optional<std::string> text = read_utf8(folder / "SKILL.md");
  if (!text) return fail(skill_problem("skillUnknown", name));
  return parse_skill(name, *text);
}

Result<void> save_skill(const stdfs::path& home, const Skill& skill) {
  ZQV_TRY(const stdfs::path folder, skill_dir(home, skill.name));
  // The front matter holds the description on one line. "a\r\nb" becomes "a  b", with a space for
  // each of the two characters.
  std::string flat = skill.description;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  const std::string_view description = text::trim(flat);
  if (description.empty()) return fail(Problem("skillNoDescription").into_error());
  // Sizes are in bytes, and the description is measured as trimmed but before quoting. Exactly
  // 65536 bytes pass.
  if (description.size() > kMaxSkillTextBytes || skill.body.size() > kMaxSkillTextBytes) return fail(text_too_long());

  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return fail(fs::os_error("create", folder, ec.value()));
  // The description is quoted so that a colon or a quote in it can't upset the front matter. The
  // name is written bare, having passed the check in skill_dir.
  std::string text = "---\nname: " + skill.name + "\ndescription: " + json_string_literal(description) + "\n---\n\n";
  text += text::trim_end(skill.body);
  text += '\n';
  return write_file_atomic(folder / "SKILL.md", text);
}

Result<stdfs::path> deletable_skill(const stdfs::path& home, std::string_view name) {
  ZQV_TRY(stdfs::path folder, skill_dir(home, name));
  std::error_code ec;
  // The folder must not be a link, but SKILL.md may be a link to a regular file, as
  // is_regular_file follows links.
  if (!is_real_folder(folder) || !stdfs::is_regular_file(folder / "SKILL.md", ec))
    return fail(skill_problem("skillUnknown", name));
  return folder;
}

Result<void> delete_skill(const stdfs::path& home, std::string_view name) {
  ZQV_TRY(const stdfs::path folder, deletable_skill(home, name));
  std::error_code ec;
  // Takes everything in the folder, not only SKILL.md. Of a link inside it, the link goes and its
  // target stays.
  stdfs::remove_all(folder, ec);
  if (ec) return fail(fs::os_error("remove", folder, ec.value()));
  return {};
}

// A bad name gives false, not an error. Only the presence of SKILL.md counts, so a skill that
// read_skill can't read as UTF-8 still exists here.
bool skill_exists(const stdfs::path& home, std::string_view name) {
  Result<stdfs::path> folder = skill_dir(home, name);
  return folder && something_at(*folder / "SKILL.md");
}

std::vector<SkillSummary> list_skills(const stdfs::path& home) {
  std::vector<SkillSummary> rows;
  std::error_code ec;
  // A missing "skills" folder sets the error code at once and gives an empty list. Folders without
  // a readable SKILL.md are left out without an error.
  for (stdfs::directory_iterator it(home / "skills", ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const std::string folder_name = it->path().filename().string();
    if (!text::is_valid_utf8(folder_name) || folder_name.starts_with('.')) continue;
    const std::optional<std::string> text = read_utf8(it->path() / "SKILL.md");
    if (!text) continue;
    const std::string unix_text = without_carriage_returns(*text);
    std::string name = declared_name(unix_text, folder_name);
    Skill skill = parse_skill(name, unix_text);
    rows.push_back({std::move(name), std::move(skill.description), folder_name});
  }
  // Sorting comes before dedup_skills, which keeps the first row of a name: if folders "a" and "b"
  // both declare "x", the row of "a" stays.
  std::sort(rows.begin(), rows.end(), [](const SkillSummary& a, const SkillSummary& b) {
    return std::tie(a.name, a.folder_name) < std::tie(b.name, b.folder_name);
  });
  dedup_skills(rows);
  return rows;
}

Result<Skill> import_skill_folder(const stdfs::path& home, const stdfs::path& source) {
  const stdfs::path skill_md = source / "SKILL.md";
  std::error_code ec;
  // A linked SKILL.md is refused here, because collect_skill_files leaves links out and the skill
  // would arrive without its text.
  if (!stdfs::is_regular_file(stdfs::symlink_status(skill_md, ec))) return fail(Problem("skillNoSkillMd").into_error());
  const std::optional<std::string> text = read_utf8(skill_md);
  if (!text) return fail(Problem("skillNoSkillMd").into_error());
  const std::string unix_text = without_carriage_returns(*text);

  const std::string name = declared_name(unix_text, last_component(source));
  ZQV_TRY(const stdfs::path target, skill_dir(home, name));
  Skill skill = parse_skill(name, unix_text);
  if (text::trim(skill.description).empty()) return fail(Problem("skillNoDescription").into_error());
  // Looked up before the copy, since a POSIX rename can replace an empty folder without an error.
  // A dangling link in the target's place also counts as taken.
  if (something_at(target)) return fail(skill_problem("skillExists", name));

  std::vector<CollectedEntry> entries;
  ZQV_CHECK(collect_skill_files(source, {}, entries));
  std::uint64_t total = 0;
  // Folders add 0. The sum is taken before anything is written, and exactly 50 MiB, 52428800
  // bytes, still passes.
  for (const CollectedEntry& entry : entries) total += entry.size.value_or(0);
  if (total > kMaxImportBytes) return fail(skill_too_large_problem());

  const stdfs::path imports = home / ".skill-imports";
  const stdfs::path staging = imports / name;
  // Clears what an interrupted import of the same name left, so that old files don't end up in the
  // new skill.
  stdfs::remove_all(staging, ec);
  Result<void> copied = copy_into_staging(source, staging, home / "skills", entries, target);
  // The error of the copy is already held in `copied`, so the outcome of this cleanup doesn't
  // replace it.
  if (!copied) stdfs::remove_all(staging, ec);
  stdfs::remove(imports, ec);  // only when empty
  if (!copied) return Failure{std::move(copied).error()};
  return skill;
}

std::string read_agents_md(const stdfs::path& home) { return read_utf8(home / "AGENTS.md").value_or(""); }

Result<void> write_agents_md(const stdfs::path& home, std::string_view given) {
  // The limit applies to the text as given, before cleaning.
  if (given.size() > kMaxSkillTextBytes) return fail(text_too_long());
  // The agent reads the file as it is: nothing it gets may be hidden from the person.
  const std::string text = text::clean_multiline_text(given);
  std::error_code ec;
  stdfs::create_directories(home, ec);
  if (ec) return fail(fs::os_error("create", home, ec.value()));
  const stdfs::path path = home / "AGENTS.md";
  if (text::trim(text).empty()) {
    // Removing a file that isn't there is no error, so blank text succeeds whether or not
    // AGENTS.md existed.
    stdfs::remove(path, ec);
    if (ec) return fail(fs::os_error("remove", path, ec.value()));
    return {};
  }
  return write_file_atomic(path, text);
}

}  // namespace zqv::runtime::home
