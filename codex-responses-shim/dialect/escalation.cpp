/*
 * Repairs the arguments of shell calls in a reply and gathers from a request what the repair has
 * to know. exec_command_cmd and the network functions read the request's items; the rewrite
 * functions walk a value, find the calls at any depth and pass their arguments to one of the drop
 * functions. Arguments are JSON inside a string, so a change means parsing, erasing members and
 * writing the text anew. What can't be parsed or recognised stays as it was, and the counts
 * returned tell how many calls changed.
 */
#include "codex-responses-shim/dialect/escalation.hpp"

#include <array>
#include <optional>
#include <vector>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {
namespace {

using Command = std::vector<std::string>;

// Splits a shell line into commands of words, the little of shell syntax a
// download pipeline uses: quotes, backslashes, "|", "||", "&&", ";", line
// breaks and the "2>&1" / "&>" redirections. None when quoting is unbalanced.
class CommandLexer {
 public:
  std::optional<std::vector<Command>> run(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const text::DecodedChar c = text::decode_at(text, pos);
      const std::string_view raw = text.substr(pos, c.length);
      pos += c.length;
      // Tested ahead of white space, which a line break also is: there it would end just the word
      // and run two commands together.
      if (c.code_point == '\n' || c.code_point == ';') {
        end_command();
      } else if (text::is_white_space(c.code_point)) {
        close_word();
      } else if (c.code_point == '|') {
        end_command();
        if (pos < text.size() && text[pos] == '|') ++pos;
      } else if (c.code_point == '&') {
        // In "2>&1" the open word is "2>" when the "&" comes, so the word grows on to "2>&1". In
        // "a & b" no word is open, and the "&" ends the command.
        if (word_ && word_->ends_with('>')) {
          *word_ += '&';
        } else if (pos < text.size() && text[pos] == '>') {
          open_word() += "&>";
          ++pos;
        } else {
          end_command();
          if (pos < text.size() && text[pos] == '&') ++pos;
        }
      } else if (c.code_point == '\'') {
        const std::size_t close = text.find('\'', pos);
        if (close == std::string_view::npos) return std::nullopt;
        open_word() += text.substr(pos, close - pos);
        pos = close + 1;
      } else if (c.code_point == '"') {
        std::string& word = open_word();
        // Copying single bytes keeps longer characters whole, since no byte of a multi-byte UTF-8
        // sequence equals a quote or a backslash. The character after a backslash is taken as it
        // is, so an escaped quote doesn't close the word.
        while (true) {
          if (pos >= text.size()) return std::nullopt;
          const char d = text[pos++];
          if (d == '"') break;
          if (d == '\\') {
            if (pos >= text.size()) return std::nullopt;
            const std::size_t n = text::decode_at(text, pos).length;
            word += text.substr(pos, n);
            pos += n;
          } else {
            word += d;
          }
        }
      } else if (c.code_point == '\\') {
        if (pos >= text.size()) return std::nullopt;
        const std::size_t n = text::decode_at(text, pos).length;
        open_word() += text.substr(pos, n);
        pos += n;
      } else {
        open_word() += raw;
      }
    }
    // The last command has no separator after it. The commands are moved out, so a lexer serves
    // for one run.
    end_command();
    return std::move(commands_);
  }

 private:
  std::string& open_word() {
    if (!word_) word_.emplace();
    return *word_;
  }
  void close_word() {
    if (word_) command_.push_back(std::move(*word_));
    word_.reset();
  }
  void end_command() {
    close_word();
    // Empty commands, as between the signs of ";;", are dropped, so a caller may take front() of
    // each one.
    if (!command_.empty()) commands_.push_back(std::move(command_));
    command_.clear();
  }

  // None between words, which is not the same as the empty word that a bare pair of quotes makes.
  std::optional<std::string> word_;
  Command command_;
  std::vector<Command> commands_;
};

constexpr std::array<std::string_view, 13> pipeline_programs = {
    "curl", "wget", "grep", "egrep", "fgrep", "head", "tail", "sort", "uniq", "cut", "tr", "wc", "jq"};

bool is_pipeline_program(std::string_view name) {
  for (std::string_view program : pipeline_programs) {
    if (name == program) return true;
  }
  return false;
}

// The arguments text parsed as a JSON object, or none.
std::optional<json::Value> arguments_object(const json::Value& arguments) {
  // Arguments that aren't a string count as unreadable, and the callers then leave them alone.
  if (!arguments.is_string()) return std::nullopt;
  auto parsed = json::parse(arguments.get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

bool is_exec_command_call(const json::Value& object) {
  return read::text_or_empty(object, "type") == "function_call" &&
         read::text_or_empty(object, "name") == "exec_command" && read::has(object, "arguments");
}

template <class Repair>
void walk_exec_calls(json::Value& value, std::uint64_t& changed, const Repair& repair) {
  if (value.is_object()) {
    // Repaired before the members are walked; the arguments are still a string afterwards, so the
    // walk finds nothing inside them.
    if (is_exec_command_call(value)) changed += repair(value["arguments"]);
    for (auto& [key, member] : value.items()) walk_exec_calls(member, changed, repair);
  } else if (value.is_array()) {
    for (json::Value& element : value) walk_exec_calls(element, changed, repair);
  }
}

}  // namespace

std::string collapse_command_whitespace(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedChar c = text::decode_at(text, pos);
    if (text::is_white_space(c.code_point)) {
      gap = true;
    } else {
      // The space is written only once another character follows, so white space at either end
      // leaves nothing: "  curl   x " becomes "curl x". Quotes aren't heeded, so white space
      // within them shrinks too.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += text.substr(pos, c.length);
    }
    pos += c.length;
  }
  return out;
}

bool is_network_command(std::string_view cmd) {
  // Looked for in the raw text, even within quotes, because the lexer keeps these signs as plain
  // characters of a word and the command inside would go unnoticed.
  if (cmd.find('`') != std::string_view::npos || cmd.find("$(") != std::string_view::npos ||
      cmd.find("<(") != std::string_view::npos || cmd.find(">(") != std::string_view::npos) {
    return false;
  }
  auto commands = CommandLexer().run(cmd);
  if (!commands || commands->empty()) return false;
  bool fetches = false;
  // "/usr/bin/curl -s host | head -5" gives curl and head and passes; "curl host | sh" fails at
  // sh, and "grep x file" for want of a fetch. An unquoted "curl host?a=1&b=2" splits at the "&"
  // and fails on the first word "b=2".
  for (const Command& command : *commands) {
    const std::string& first = command.front();
    if (first.find('=') != std::string::npos) return false;  // an environment assignment
    const std::size_t slash = first.rfind('/');
    const std::string_view program =
        slash == std::string::npos ? std::string_view(first) : std::string_view(first).substr(slash + 1);
    if (!is_pipeline_program(program)) return false;
    if (program == "curl" || program == "wget") fetches = true;
  }
  return fetches;
}

std::uint64_t drop_needless_escalation(json::Value& arguments, const EscalationContext& context) {
  if (!context.network_enabled) return 0;
  auto object = arguments_object(arguments);
  if (!object) return 0;
  if (read::text_or_empty(*object, "sandbox_permissions") != "require_escalated") return 0;
  const std::string* cmd = read::text(*object, "cmd");
  if (cmd == nullptr) return 0;
  // Collapsed the same way as in exec_command_cmd; otherwise the lookup would miss commands that
  // differ only in spacing.
  if (context.commands.contains(collapse_command_whitespace(*cmd))) return 0;
  if (!is_network_command(*cmd)) return 0;
  object->erase("sandbox_permissions");
  object->erase("justification");
  object->erase("prefix_rule");
  // Written back only here, so each earlier return leaves the text byte for byte as it came.
  arguments = json::to_compact(*object);
  return 1;
}

std::uint64_t drop_justification(json::Value& arguments) {
  auto object = arguments_object(arguments);
  if (!object) return 0;
  // The member's value isn't looked at: a justification beside it stays, whatever permission is
  // named.
  if (read::has(*object, "sandbox_permissions")) return 0;
  if (object->erase("justification") == 0) return 0;
  arguments = json::to_compact(*object);
  return 1;
}

std::uint64_t rewrite_function_call_item(json::Value& value, const EscalationContext& context) {
  std::uint64_t changed = 0;
  walk_exec_calls(value, changed, [&](json::Value& arguments) { return drop_needless_escalation(arguments, context); });
  return changed;
}

// Matches the same objects as rewrite_function_call_item, those of type "function_call". It takes
// no context, as the arguments alone decide.
std::uint64_t rewrite_custom_tool_call_item(json::Value& value) {
  std::uint64_t changed = 0;
  walk_exec_calls(value, changed, [](json::Value& arguments) { return drop_justification(arguments); });
  return changed;
}

void exec_command_cmd(std::span<const json::Value> items, std::string_view name,
                      std::set<std::string, std::less<>>& commands) {
  // Looks at the items themselves and not at objects nested in them. Repeated commands fall
  // together in the set.
  for (const json::Value& item : items) {
    if (read::text_or_empty(item, "type") != "function_call") continue;
    const std::string* item_name = read::text(item, "name");
    if (item_name == nullptr || *item_name != name) continue;
    const json::Value* arguments = read::member(item, "arguments");
    if (arguments == nullptr) continue;
    auto object = arguments_object(*arguments);
    if (!object) continue;
    if (const std::string* cmd = read::text(*object, "cmd")) {
      commands.insert(collapse_command_whitespace(*cmd));
    }
  }
}

bool network_state_of_text(std::string_view text, bool current) {
  const std::size_t enabled = text.rfind("Network access is enabled.");
  const std::size_t restricted = text.rfind("Network access is restricted.");
  if (enabled != std::string_view::npos) {
    // With "enabled" found at 0 and "restricted" at 40, the later one wins and the result is
    // false.
    return restricted == std::string_view::npos || restricted < enabled;
  }
  if (restricted != std::string_view::npos) return false;
  return current;
}

bool network_note_for_message(std::span<const json::Value> items, bool current) {
  for (const json::Value& item : items) {
    // Each message's result is the starting value for the next, so a later message overrides an
    // earlier one, and one without a statement changes nothing. The same sentence in another kind
    // of item is ignored.
    if (is_instruction_message(item)) current = network_state_of_text(content_text(item), current);
  }
  return current;
}

}  // namespace zqv::shim
