/*
 * Builds the list of skill tools and answers their calls. A call goes from call_skill_tool to
 * load_skill or read_skill_file, which check the arguments, read the index through find_skill, and
 * answer from a signed pack opened by open_index_skill or from a skill in the person's home. Texts
 * leave through paged_reply in pages cut by page_text, and the offset where a page stops comes
 * back as the next call's cursor. Nothing is remembered between calls, so every page repeats the
 * lookup and the pack's checks. Problems the agent can act on are outcomes with is_error set; only
 * an unknown tool name gives a bare string.
 */
#include "zqv-skills/tools.hpp"

#include <charconv>

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-skills/envelope.hpp"
#include "zqv-skills/front_matter.hpp"
#include "zqv-skills/pack.hpp"

namespace zqv::skills {
namespace {

using json::Value;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// An empty list gives an empty string, so callers test for that before they write a sentence
// around it.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// The schema asks for a string, though cursor_arg takes a number as well.
Value cursor_property() {
  return Value{{"type", "string"},
               {"description", "Continue where the previous result stopped: the cursor it gave, as written."}};
}

// These values are part of the tool list's JSON, so changing one changes its digest and revision.
Value annotations(const char* title) {
  return Value{{"title", title},
               {"readOnlyHint", true},
               {"destructiveHint", false},
               {"idempotentHint", true},
               {"openWorldHint", false}};
}

ToolOutcome refused(std::string text) { return {std::move(text), true}; }

// Names every index entry, including those not listed in the tool description, but no home skills.
// With an empty index that sentence is left out.
std::string no_such_skill(const Index& index, std::string_view name) {
  std::string text = "No skill named '" + std::string(name) + "'.";
  if (!index.skills.empty()) {
    std::vector<std::string> names;
    for (const index::Entry& entry : index.skills) names.push_back(entry.name);
    text += " Skills here: " + joined(names) + ".";
  }
  return text + " If '" + std::string(name) +
         "' is listed elsewhere in your instructions with a file path, open that SKILL.md instead.";
}

// What the agent tells the person about a skill that can't be given: the
// cause, and what puts it right on the app's own page.
std::string not_given_text(std::string_view name, PackRefusal cause) {
  const std::string start = "The skill '" + std::string(name) + "' wasn't loaded: ";
  const std::string again = "removing it on the Add-ons page and installing it again puts it right.";
  // The `changed` cause leaves the switch for the last return. `newer_app` is the one cause whose
  // remedy is an app update and not a new installation.
  switch (cause) {
    case PackRefusal::missing:
      return start + "its files are no longer on this computer. Tell them so, and that " + again;
    case PackRefusal::unsigned_pack:
      return start + "its pack isn't signed by the add-on service this app trusts. Tell them so, and that " + again;
    case PackRefusal::newer_app:
      return start +
             "its pack is for a newer version of Quorlin. Tell them so, and that updating the app puts it right.";
    case PackRefusal::changed: break;
  }
  return start + "its files have changed since the person added it. Tell them so, and that " + again;
}

// A file of a checked pack that can't be read whole: gone, or not as approved.
PackRefusal file_refusal(const Error& failure) {
  // The cause is read from the end of the message, so the wording " is missing" must stay in step
  // with the errors of read_pack_file; with other wording a lost file would be reported as a
  // changed one.
  return failure.message().ends_with(" is missing") ? PackRefusal::missing : PackRefusal::changed;
}

// The exact reason goes only to the log. The agent gets the fixed text for the cause.
ToolOutcome not_given(const index::Entry& entry, std::string_view reason, PackRefusal cause) {
  log::line("zqv-skills: ", entry.name + " isn't given: " + std::string(reason));
  return refused(not_given_text(entry.name, cause));
}

// A Marketplace skill's pack, checked against the approved digest, and its skill.
struct OpenedSkill {
  // The skill is kept as a position and not as a pointer, so an OpenedSkill can be moved or copied
  // and skill() still refers to its own pack.
  CheckedPack pack;
  std::size_t at = 0;  // of the skill in pack.pack.skills
  // Needs `at` below the number of skills; open_index_skill returns an OpenedSkill only at a
  // match.
  const pack::Skill& skill() const { return pack.pack.skills[at]; }
};

std::variant<OpenedSkill, ToolOutcome> open_index_skill(const SkillsServer& server, const index::Entry& entry) {
  // The pack is checked against both the trusted keys and the digest the index entry approved, on
  // every call.
  Result<CheckedPack> loaded = load_approved_pack(entry.dir, server.trusted_keys, entry.approved);
  if (!loaded) return not_given(entry, loaded.error().message(), pack_refusal(entry.dir, loaded.error()));
  OpenedSkill opened{std::move(*loaded)};
  const std::string uri = "skill://" + entry.name + "/SKILL.md";
  // The loop counts with opened.at itself, so at a match the object already points at the right
  // skill.
  for (; opened.at < opened.pack.pack.skills.size(); ++opened.at)
    if (opened.skill().uri == uri) return opened;
  // The pack passed its checks but has no such skill, so the index and the pack disagree. The
  // agent is told the files have changed.
  return not_given(entry, "its pack doesn't hold it", PackRefusal::changed);
}

std::string paged_reply(std::string header, std::string_view text, std::uint64_t cursor, const std::string& note_start,
                        const std::string& note_end) {
  // The page is a view into `text`, which must stay alive until the reply has copied it.
  const TextPage page = page_text(text, cursor, kPageBytes);
  // Trimming affects only what is shown. page.next still counts the trimmed bytes, so the next
  // cursor starts right after the page.
  const std::string_view shown = text::trim_end(page.text);
  std::string reply = std::move(header);
  // The 24 covers what surrounds the cursor: two newlines, two quotes and up to 20 digits of a
  // 64-bit number.
  reply.reserve(reply.size() + 2 + shown.size() + (page.more ? note_start.size() + note_end.size() + 24 : 0));
  reply.append("\n\n").append(shown);
  if (page.more) reply += "\n\n" + note_start + in_quotes(std::to_string(page.next)) + note_end;
  return reply;
}

// The index read afresh, and the skill: an index entry, else a home lookup.
struct Found {
  Index index;
  SkillLookup home = lookup::NotFound{};
  // Looks the entry up anew instead of storing a pointer, which after a copy could still point
  // into the other object's index. The result is valid only as long as this Found is.
  const index::Entry* entry() const { return find_skill_entry(index, name); }
  std::string name;
};

Found find_skill(const SkillsServer& server, std::string_view name) {
  // An index that can't be read counts as an empty one. The name has to be set here, because
  // entry() on the next line searches by it.
  Found found{read_index(server.index_path).value_or(Index{}), lookup::NotFound{}, std::string(name)};
  // An index entry takes precedence: a home skill of the same name is then not even looked for.
  if (found.entry() == nullptr) found.home = find_skill_in_home(found.index.home, name);
  return found;
}

}  // namespace

std::string short_description(std::string_view description) {
  std::string out;
  std::string word;
  // Adds the finished word, with a space only between words, so white space at either end
  // disappears and runs become one space.
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += word;
    word.clear();
  };
  text::for_each_char(description, [&](char32_t c) {
    if (text::is_white_space(c)) flush();
    else text::append_utf8(word, c);
  });
  // The last word may have no white space after it, so it is still waiting here.
  flush();
  // Counts characters, not bytes. A longer text keeps at most 199, so that with the ellipsis it
  // stays within 200.
  if (text::char_count(out) <= 200) return out;
  std::string cut(text::trim_end(text::take_chars(out, 199)));
  return cut + "\u2026";
}

Value build_skill_tools(const Index& index) {
  // The pointers refer into index.skills, which isn't changed while they are in use.
  std::vector<const index::Entry*> described;
  for (const index::Entry& entry : index.skills) {
    // Only listed skills count towards the limit, and they are taken in index order: an unlisted
    // one uses up no place.
    if (described.size() == kDescribedSkills) break;
    if (entry.listed) described.push_back(&entry);
  }
  Value tools = Value::array();
  // With nothing to describe, no tool is offered at all, even if the index has unlisted skills.
  if (described.empty()) return tools;
  std::string description =
      "Load the full instructions of a skill. When the person's request matches one of the skills below, call this "
      "first, then follow the instructions it returns.\n\nSkills:";
  bool any_files = false;
  for (const index::Entry* entry : described) {
    description += "\n- " + entry->name + ": " + short_description(entry->description);
    // Only described skills count, so files of a listed skill beyond the limit don't bring in the
    // second tool.
    any_files |= !entry->files.empty();
  }
  tools.push_back(Value{
      {"name", "load_skill"},
      {"description", description},
      {"inputSchema",
       Value{{"type", "object"},
             {"properties", Value{{"skill", Value{{"type", "string"}, {"description", "Name of the skill to load."}}},
                                  {"cursor", cursor_property()}}},
             {"required", Value::array({"skill"})},
             {"additionalProperties", false}}},
      {"annotations", annotations("Load a skill")}});
  // This decides only what is offered: call_skill_tool answers read_skill_file whether or not it
  // is in the list.
  if (any_files) {
    tools.push_back(Value{
        {"name", "read_skill_file"},
        {"description", "Read a file that a loaded skill's instructions name, such as a reference or a template."},
        {"inputSchema",
         Value{{"type", "object"},
               {"properties",
                Value{{"skill", Value{{"type", "string"}, {"description", "Name of the skill the file belongs to."}}},
                      {"path", Value{{"type", "string"},
                                     {"description", "The file's path, as the skill's instructions give it."}}},
                      {"cursor", cursor_property()}}},
               {"required", Value::array({"skill", "path"})},
               {"additionalProperties", false}}},
        {"annotations", annotations("Read a skill's file")}});
  }
  return tools;
}

// The order of the tools and every character of their texts count, so equal digests go with an
// unchanged list.
std::string tool_list_digest(const Value& tools) { return sha256_hex(json::to_compact(tools)); }

std::string skills_revision(const Value& tools) { return tool_list_digest(tools).substr(0, 16); }

// Gives the part of the text from `cursor` on, at most `limit` bytes except when the first
// character alone is longer. The page is a view, so the caller must keep the text alive.
TextPage page_text(std::string_view text, std::uint64_t cursor, std::size_t limit) {
  // UTF-8 bytes after a character's first have the form 10xxxxxx. The end of the text counts as a
  // boundary, so the index is checked before the byte is read.
  const auto is_continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // A cursor past the end becomes the end and gives an empty page with no more to follow. One
  // inside a character then moves back to its first byte.
  std::size_t start = cursor > text.size() ? text.size() : static_cast<std::size_t>(cursor);
  while (start > 0 && is_continuation(start)) --start;
  const std::string_view rest = text.substr(start);
  std::size_t length = rest.size();
  if (rest.size() > limit) {
    length = 0;
    // Moves the cut to just after each newline that still fits. With 100-byte lines and a limit of
    // 20,000, the newline at 19,999 gives a length of 20,000; the next, at 20,099, would go over
    // and ends the loop.
    for (std::size_t nl; (nl = rest.find('\n', length)) != std::string_view::npos && nl + 1 <= limit;) length = nl + 1;
    // No newline fits, so the cut falls at the limit and then moves back out of any character it
    // would split.
    if (length == 0) {
      length = limit;
      while (length > 0 && is_continuation(start + length)) --length;
      // The first character alone is longer than the limit. It is given whole, because with a
      // length of 0 `next` would equal the start and the caller would get the same empty page
      // again and again.
      if (length == 0) length = text::decode_at(rest, 0).length;
    }
  }
  // The offset counts from the start of the whole text, not of the page, so it can be passed back
  // as the cursor unchanged.
  const std::uint64_t next = start + length;
  return TextPage{rest.substr(0, length), next < text.size(), next};
}

// Strings are trimmed and numbers become their JSON text, so 42 reads as "42". Other types and
// blank strings count as absent, which lets callers treat all of these as one case.
std::optional<std::string> skill_text_arg(const Value& arguments, const char* member) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(member);
  if (it == arguments.end()) return std::nullopt;
  std::string text;
  if (it->is_string()) text = std::string(text::trim(it->get_ref<const std::string&>()));
  else if (it->is_number()) text = json::to_compact(*it);
  if (text.empty()) return std::nullopt;
  return text;
}

std::variant<std::uint64_t, std::string> cursor_arg(const Value& arguments) {
  const std::optional<std::string> text = skill_text_arg(arguments, "cursor");
  // No cursor means the first page.
  if (!text) return std::uint64_t{0};
  std::string_view digits = *text;
  // Drops one plus sign only: "+7" is 7, but "++7" fails the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone aren't enough: a number too large for 64 bits makes from_chars report an error,
  // and it is refused like any other bad cursor.
  if (!all_digits || ec != std::errc() || end != digits.data() + digits.size())
    return in_quotes(*text) + " isn't a cursor: pass the one the previous result gave.";
  return value;
}

// The arguments are checked before the index or any pack is read, so a bad cursor is reported even
// for a skill that doesn't exist.
ToolOutcome load_skill(const SkillsServer& server, const Value& arguments) {
  const std::optional<std::string> name = skill_text_arg(arguments, "skill");
  if (!name) return refused("Give the skill's name.");
  auto cursor = cursor_arg(arguments);
  if (auto* bad = std::get_if<std::string>(&cursor)) return refused(*bad);
  const std::uint64_t at = std::get<std::uint64_t>(cursor);
  // `entry` below points into this object, so it has to stay in scope until the reply is built.
  const Found found = find_skill(server, *name);
  const index::Entry* entry = found.entry();
  // The note repeats the name as the caller gave it, trimmed, so that the next call can be made
  // from the note alone.
  const std::string note_start = "[More: call load_skill with skill " + in_quotes(*name) + " and cursor ";
  const std::string note_end = ". Read all of it before you start.]";
  const std::string later = "[Skill " + *name + ", continued.]";
  if (entry != nullptr) {
    auto opened = open_index_skill(server, *entry);
    if (auto* outcome = std::get_if<ToolOutcome>(&opened)) return *outcome;
    const OpenedSkill& skill = std::get<OpenedSkill>(opened);
    Result<std::string> text = read_pack_file(entry->dir, skill.skill(), "SKILL.md");
    // The pack passed its checks a moment ago, but the file is read separately and can still fail.
    // Then no part of its text is given.
    if (!text) return not_given(*entry, text.error().message(), file_refusal(text.error()));
    const std::vector<std::string> files = skill_file_paths(skill.skill());
    std::string header =
        "[Skill " + *name + ", from the Marketplace (by " + entry->publisher + ", version " + entry->version + ").";
    if (!files.empty()) header += " Other files: " + joined(files) + ", read with read_skill_file.";
    header += "]";
    // Cursors count bytes of the body without its front matter, so the body must be taken the same
    // way for every page. The full header comes only at cursor 0.
    return {paged_reply(at == 0 ? header : later, skill_body(*text), at, note_start, note_end), false};
  }
  // Home skills are given from the text the lookup returned, with no signature check, and the
  // header names their folder so that the agent can open other files there.
  if (const auto* home = std::get_if<lookup::Found>(&found.home)) {
    const std::string header = "[Skill " + *name + ", " + (home->builtin ? "built in" : "one of the person's own") +
                               ". Its folder: " + text::path_text(home->dir) + "]";
    return {paged_reply(at == 0 ? header : later, skill_body(home->text), at, note_start, note_end), false};
  }
  if (std::holds_alternative<lookup::SwitchedOff>(found.home))
    return refused("The skill '" + *name + "' is switched off in Settings, so it wasn't loaded.");
  return refused(no_such_skill(found.index, *name));
}

// Only files of skills from a pack are read here. For a home skill the answer says where its
// folder is.
ToolOutcome read_skill_file(const SkillsServer& server, const Value& arguments) {
  const std::optional<std::string> name = skill_text_arg(arguments, "skill");
  if (!name) return refused("Give the skill's name.");
  std::optional<std::string> path_arg = skill_text_arg(arguments, "path");
  if (!path_arg) return refused("Give the file's path, as the skill's instructions give it.");
  // Dropping the leading "./" makes "././ref/guide.md" match the pack's "ref/guide.md".
  std::string_view path = *path_arg;
  while (path.starts_with("./")) path.remove_prefix(2);
  auto cursor = cursor_arg(arguments);
  if (auto* bad = std::get_if<std::string>(&cursor)) return refused(*bad);
  const std::uint64_t at = std::get<std::uint64_t>(cursor);
  const Found found = find_skill(server, *name);
  const index::Entry* entry = found.entry();
  if (entry != nullptr) {
    auto opened = open_index_skill(server, *entry);
    if (auto* outcome = std::get_if<ToolOutcome>(&opened)) return *outcome;
    const OpenedSkill& skill = std::get<OpenedSkill>(opened);
    const std::string file(path);
    // The path must be one the pack lists before anything is read for it, so "../x.md" ends here
    // with the list of real files.
    if (skill_resource(skill.skill(), file) == nullptr) {
      std::string text = "The skill " + *name + " has no file " + file + ".";
      const std::vector<std::string> files = skill_file_paths(skill.skill());
      if (!files.empty()) text += " Its files: " + joined(files) + ".";
      return refused(text);
    }
    Result<std::string> text = read_pack_file(entry->dir, skill.skill(), file);
    if (!text) return not_given(*entry, text.error().message(), file_refusal(text.error()));
    const std::string header = "[" + file + ", a file of the skill " + *name + (at == 0 ? ".]" : ", continued.]");
    // The file is paged as it stands, front matter included, unlike in load_skill. The note gives
    // the shortened path, which the next call finds in the same way.
    return {paged_reply(header, *text, at,
                        "[More: call read_skill_file with skill " + in_quotes(*name) + ", path " + in_quotes(file) +
                            " and cursor ",
                        ".]"),
            false};
  }
  if (const auto* home = std::get_if<lookup::Found>(&found.home))
    return refused("'" + *name + "' is kept on this computer: its files are in " + text::path_text(home->dir) +
                   ". Read them from there.");
  return refused(no_such_skill(found.index, *name));
}

// The string alternative stands apart from a refused outcome so that the caller can answer an
// unknown tool with a protocol error and not a tool result.
std::variant<ToolOutcome, std::string> call_skill_tool(const SkillsServer& server, std::string_view name,
                                                       const Value& arguments) {
  if (name == "load_skill") return load_skill(server, arguments);
  if (name == "read_skill_file") return read_skill_file(server, arguments);
  return "Unknown tool: " + std::string(name);
}

}  // namespace zqv::skills
