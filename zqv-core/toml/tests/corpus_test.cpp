// The corpus: every document prints back byte for byte untouched, reads to
// the same values as tomllib, and each edit of the table below gives exactly
// its golden text, which tomllib reads to exactly the values meant.
//
// After a deliberate change of the printer, ZQV_UPDATE_GOLDEN=1 rewrites the
// golden files; review their diff before keeping it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zqv-core/toml/document.hpp"
#include "zqv-core/toml/tests/oracle.hpp"

namespace zqv::toml {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::corpus_dir;
using testing::read_file;
using testing::tagged;

// Golden files share the directory and also end in .toml, so they are left out by their longer
// suffix. directory_iterator gives no fixed order; the sort makes repeated calls return the same
// list, which lets tests match files by index.
std::vector<fs::path> corpus_inputs() {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(corpus_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".toml") && !name.ends_with(".golden.toml")) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Without a lower bound, an empty corpus directory would let the loops below pass without checking
// a file.
TEST(TomlCorpus, HasVariedDocuments) { EXPECT_GE(corpus_inputs().size(), 30u); }

TEST(TomlCorpus, UntouchedDocumentsPrintBackByteForByte) {
  for (const fs::path& path : corpus_inputs()) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = read_file(path);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->to_string(), text);
  }
}

// The files go to tomllib in one call, and readings[i] belongs to texts[i]. The size check has to
// stop the test before a shorter answer is indexed.
TEST(TomlCorpus, ValuesAgreeWithTomllib) {
  std::vector<std::string> texts;
  for (const fs::path& path : corpus_inputs()) texts.push_back(read_file(path));
  const auto readings = testing::read_with_tomllib(texts);
  ASSERT_EQ(readings.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Calling corpus_inputs() again works because its result is sorted and so lines up with texts.
    SCOPED_TRACE(corpus_inputs()[i].filename().string());
    auto doc = Document::parse(texts[i]);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_TRUE(readings[i].value) << readings[i].error;
    EXPECT_EQ(tagged(*doc), *readings[i].value);
  }
}

// ---- Edits ----
//
// An edit is a list of operations on key paths. Each runs on the document
// through the editor and, independently, on tomllib's reading of the input;
// the two must end with the same values. A path step "#N" picks the N-th
// table of an array of tables, "#-1" the last. Missing tables on a path are created
// implicit, as the callers of the editor do.

enum class OpKind { Set, Remove, Rename, Move, Table, FreshTable, Implicit, Dotted, PushTable, Push, Comment, Leading };

// Which fields count depends on the kind: value for Set and Push; text for the new key of Rename
// and Move, and for the words of Comment and Leading. Leading is the one kind with an empty path.
struct Op {
  OpKind kind;
  std::vector<std::string> path;
  ordered_json value = nullptr;
  std::string text;
};

// Braces around the value follow nlohmann's rules: {"--web"} is an array of one string, while
// {{"client_id", "q-123"}} is an object, as each inner list is a pair starting with a string.
Op set(std::vector<std::string> path, ordered_json value) {
  return {OpKind::Set, std::move(path), std::move(value), {}};
}
Op remove(std::vector<std::string> path) { return {OpKind::Remove, std::move(path), nullptr, {}}; }
Op rename(std::vector<std::string> path, std::string to) {
  return {OpKind::Rename, std::move(path), nullptr, std::move(to)};
}
// Takes the item out and inserts it again under a new key at the end of its table.
Op move(std::vector<std::string> path, std::string to) {
  return {OpKind::Move, std::move(path), nullptr, std::move(to)};
}
// The table at `path`, created when absent.
Op table(std::vector<std::string> path) { return {OpKind::Table, std::move(path), nullptr, {}}; }
// A new empty table in place of whatever `path` held.
Op fresh_table(std::vector<std::string> path) { return {OpKind::FreshTable, std::move(path), nullptr, {}}; }
// Like table(), leaves an existing item alone; a table made here is implicit, so the printer gives
// it a header only once it has lines of its own.
Op implicit(std::vector<std::string> path) { return {OpKind::Implicit, std::move(path), nullptr, {}}; }
Op dotted(std::vector<std::string> path) { return {OpKind::Dotted, std::move(path), nullptr, {}}; }
// Appends one empty table to the array of tables, making the array first if absent. A following
// set() reaches the new table through "#-1" or its index.
Op push_table(std::vector<std::string> path) { return {OpKind::PushTable, std::move(path), nullptr, {}}; }
Op push(std::vector<std::string> path, ordered_json value) {
  return {OpKind::Push, std::move(path), std::move(value), {}};
}
// The text becomes the prefix as given, so it has to bring its own line ends; a leading "\n" is
// what puts a blank line above the comment.
Op comment(std::vector<std::string> path, std::string text) {
  return {OpKind::Comment, std::move(path), nullptr, std::move(text)};
}
Op leading(std::string text) { return {OpKind::Leading, {}, nullptr, std::move(text)}; }

Value to_value(const ordered_json& j) {
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number_integer()) return Value(j.get<std::int64_t>());
  if (j.is_number_float()) return Value(j.get<double>());
  if (j.is_array()) {
    Array array;
    for (const auto& element : j) array.push(to_value(element));
    return Value(std::move(array));
  }
  InlineTable table;
  for (const auto& [key, element] : j.items()) table.insert(key, to_value(element));
  return Value(std::move(table));
}

// Each scalar becomes a pair of type and value, so 4 turns into ["int", 4] and 4.5 into ["float",
// 4.5]. The type has to be there because nlohmann compares 1 and 1.0 as equal. The result must
// have the same shape as the tomllib readings it is merged into and compared with.
json to_tagged(const ordered_json& j) {
  if (j.is_string()) return {"str", j.get<std::string>()};
  if (j.is_boolean()) return {"bool", j.get<bool>()};
  if (j.is_number_integer()) return {"int", j.get<std::int64_t>()};
  if (j.is_number_float()) return {"float", j.get<double>()};
  json out = j.is_array() ? json::array() : json::object();
  for (const auto& [key, element] : j.items()) {
    if (j.is_array()) {
      out.push_back(to_tagged(element));
    } else {
      out[key] = to_tagged(element);
    }
  }
  return out;
}

// "#N" is the N-th table of an array of tables, "#-1" the last.
std::size_t index_of(const std::string& step, std::size_t count) {
  // "#2" gives 2 and "#-1" gives count - 1, as does any other negative number, so count must be at
  // least 1 there. A positive index is passed on as it is, so the path must name an existing
  // table.
  const long index = std::stol(step.substr(1));
  return index < 0 ? count - 1 : static_cast<std::size_t>(index);
}

// The table that holds the last step of `path`.
TableLike* parent_in_document(Document& doc, const std::vector<std::string>& path) {
  // Stops before the last step, which the caller uses as the key. For skills, config, #-1, name:
  // skills is entered at i = 0, config at i = 1 takes "#-1" along by raising i to 2, and the loop
  // then ends with the last table of the array.
  TableLike* table = &doc.root();
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // The inserted table is implicit so that a parent made only to reach a deeper one does not
    // print a header.
    Item& item = table->get_or_insert(path[i], Table::implicit_table());
    if (ArrayOfTables* tables = item.as_array_of_tables()) {
      table = &(*tables)[index_of(path[++i], tables->size())];
    } else {
      table = item.as_table_like();
    }
    // A step that holds neither a table nor an array of tables, say a string, ends up here;
    // apply() turns the null into a test failure.
    if (!table) return nullptr;
  }
  return table;
}

json* parent_in_values(json& values, const std::vector<std::string>& path) {
  json* node = &values;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // operator[] adds a null for a missing key, and the next line turns it into an empty object.
    node = &(*node)[path[i]];
    if (node->is_null()) *node = json::object();
    if (node->is_array()) node = &(*node)[index_of(path[++i], node->size())];
  }
  return node;
}

// ASSERT macros return only from this function, so after a failed operation the caller still runs
// those that follow; they also require the void return type.
void apply(Document& doc, const Op& op) {
  // Comes first because Leading has an empty path, and op.path.back() below needs at least one
  // step.
  if (op.kind == OpKind::Leading) return doc.set_leading_text(op.text);
  TableLike* parent = parent_in_document(doc, op.path);
  ASSERT_NE(parent, nullptr);
  const std::string& key = op.path.back();
  switch (op.kind) {
    case OpKind::Set: parent->insert(key, to_value(op.value)); break;
    case OpKind::Remove: parent->remove(key); break;
    case OpKind::Rename: ASSERT_TRUE(parent->rename(key, op.text)); break;
    case OpKind::Move: {
      std::optional<Item> item = parent->remove(key);
      ASSERT_TRUE(item);
      parent->insert(op.text, std::move(*item));
      break;
    }
    // get_or_insert() keeps a table that is there with its other keys; insert() in the next case
    // puts an empty one in its place.
    case OpKind::Table: parent->get_or_insert(key, Table()); break;
    case OpKind::FreshTable: parent->insert(key, Table()); break;
    case OpKind::Implicit: parent->get_or_insert(key, Table::implicit_table()); break;
    case OpKind::Dotted: parent->get_or_insert(key, Table::dotted_table()); break;
    // The key must be absent or hold an array of tables, as the result of as_array_of_tables() is
    // used right away.
    case OpKind::PushTable: parent->get_or_insert(key, ArrayOfTables()).as_array_of_tables()->push(); break;
    case OpKind::Push: {
      Item* item = parent->get(key);
      ASSERT_TRUE(item && item->as_array());
      item->as_array()->push(to_value(op.value));
      break;
    }
    case OpKind::Comment: {
      Item* item = parent->get(key);
      ASSERT_NE(item, nullptr);
      // A table's comment stands above its header and lives in the table's own decor; for anything
      // else it goes into the key's decor, where Printer::key_value_line() looks for the prefix of
      // a line.
      if (Table* t = item->as_table()) {
        t->decor().set_prefix(op.text);
      } else {
        parent->key(key)->decor().set_prefix(op.text);
      }
      break;
    }
    case OpKind::Leading: break;
  }
}

void apply(json& values, const Op& op) {
  // These two change only the text around items, so the expected values stay the same.
  if (op.kind == OpKind::Leading || op.kind == OpKind::Comment) return;
  json* parent = parent_in_values(values, op.path);
  const std::string& key = op.path.back();
  switch (op.kind) {
    case OpKind::Set: (*parent)[key] = to_tagged(op.value); break;
    case OpKind::Remove: parent->erase(key); break;
    case OpKind::Rename:
    case OpKind::Move: {
      // Copied before the erase, which would destroy the original. Rename and Move can share this
      // code since json objects compare without regard to where a key stood.
      json item = (*parent)[key];
      parent->erase(key);
      (*parent)[op.text] = std::move(item);
      break;
    }
    case OpKind::FreshTable: (*parent)[key] = json::object(); break;
    case OpKind::Table:
    case OpKind::Implicit:
    case OpKind::Dotted:
      if (!parent->contains(key)) (*parent)[key] = json::object();
      break;
    // For a missing key operator[] gives null, and push_back() turns null into an array.
    case OpKind::PushTable: (*parent)[key].push_back(json::object()); break;
    case OpKind::Push: (*parent)[key].push_back(to_tagged(op.value)); break;
    default: break;
  }
}

// One row of the table: the operations run in order on a newly parsed input. An input may appear
// more than once, as codex_quorlin_written.toml does, as long as the names differ, because input
// and name together make the golden file's name.
struct EditCase {
  std::string input;  // file in the corpus
  std::string name;   // golden: <input stem>.<name>.golden.toml
  std::vector<Op> ops;
};

// The closing "\n\n" ends the last comment line and leaves a blank line between this text and the
// first item.
const std::string kHeader =
    "# Managed by Quorlin: `model*`, `check_for_update_on_startup`, [model_providers.zqv],\n"
    "# [analytics], [feedback], `sandbox_workspace_write.network_access`,\n"
    "# `features.plugins`, each MCP server's `default_tools_approval_mode` and the\n"
    "# built-in [mcp_servers.documents] and [mcp_servers.skills] are rewritten on\n"
    "# every launch. On Windows `[windows] sandbox` is set when it is absent.\n"
    "# Anything else you add here (MCP servers, profiles, other keys) is kept.\n\n";

// What the agent home refresh writes into a config.toml on every launch.
std::vector<Op> managed_keys() {
  // The order matters: fresh_table() has to come before the set() calls that fill the table, and
  // push_table() before the steps that reach its table as "#-1". Tables rewritten as a whole use
  // fresh_table(); sandbox_workspace_write and features use table(), so other keys in them are
  // kept.
  return {
      set({"model"}, "qwen3-coder-30b"),
      set({"model_provider"}, "zqv"),
      remove({"model_context_window"}),
      set({"model_reasoning_effort"}, "medium"),
      set({"model_reasoning_summary"}, "none"),
      set({"model_catalog_json"}, "/home/ana/.marrowby/zqv-model-catalog.json"),
      set({"check_for_update_on_startup"}, false),
      implicit({"model_providers"}),
      fresh_table({"model_providers", "zqv"}),
      set({"model_providers", "zqv", "name"}, "Quorlin"),
      set({"model_providers", "zqv", "base_url"}, "http://127.0.0.1:41873/v1"),
      set({"model_providers", "zqv", "wire_api"}, "responses"),
      set({"model_providers", "zqv", "requires_openai_auth"}, false),
      set({"model_providers", "zqv", "env_key"}, "ZQV_LOCAL_API_KEY"),
      set({"model_providers", "zqv", "stream_idle_timeout_ms"}, 900000),
      set({"model_providers", "zqv", "request_max_retries"}, 2),
      set({"model_providers", "zqv", "stream_max_retries"}, 1),
      fresh_table({"analytics"}),
      set({"analytics", "enabled"}, false),
      fresh_table({"feedback"}),
      set({"feedback", "enabled"}, false),
      implicit({"mcp_servers"}),
      fresh_table({"mcp_servers", "documents"}),
      comment({"mcp_servers", "documents"}, "\n# Marrowby built-in, the document reader: rewritten on every launch.\n"),
      set({"mcp_servers", "documents", "command"}, "/opt/quorlin/quorlin"),
      set({"mcp_servers", "documents", "args"}, {"--documents"}),
      set({"mcp_servers", "documents", "env"}, {{"ZQV_APP_DIR", "/home/ana/.marrowby/app"}}),
      set({"mcp_servers", "documents", "enabled"}, true),
      set({"mcp_servers", "documents", "default_tools_approval_mode"}, "auto"),
      table({"sandbox_workspace_write"}),
      set({"sandbox_workspace_write", "network_access"}, true),
      table({"features"}),
      set({"features", "plugins"}, false),
      implicit({"skills"}),
      push_table({"skills", "config"}),
      set({"skills", "config", "#-1", "name"}, "openai-docs"),
      set({"skills", "config", "#-1", "enabled"}, false),
  };
}

std::vector<Op> with_header(std::vector<Op> ops) {
  ops.insert(ops.begin(), leading(kHeader));
  return ops;
}

// Built once and shared by the two edit tests below. Indices count tables as they are when the
// operation runs: in the codex_skills.toml case the first push_table() makes "#3" and the second
// "#4", which relies on the input holding three tables.
const std::vector<EditCase>& edit_cases() {
  static const std::vector<EditCase> cases = {
      {"empty.toml", "first-launch", with_header(managed_keys())},
      {"codex_minimal.toml", "managed-keys", managed_keys()},
      {"codex_full.toml", "managed-keys", managed_keys()},
      {"codex_crlf.toml", "managed-keys", managed_keys()},
      {"only_comments.toml", "managed-keys", managed_keys()},
      {"codex_commented.toml",
       "assign-and-remove",
       {set({"model"}, "gpt-5"), remove({"model_context_window"}), set({"model_reasoning_effort"}, "low"),
        set({"sandbox_workspace_write", "network_access"}, false), set({"history", "max_bytes"}, 1024),
        set({"approval_policy"}, "never")}},
      {"codex_model_providers.toml",
       "drop-chat-provider",
       {remove({"model_providers", "ollama"}), set({"model_provider"}, "zqv"), table({"model_providers", "zqv"}),
        set({"model_providers", "zqv", "name"}, "Quorlin"), set({"profiles", "local", "model_provider"}, "zqv")}},
      {"codex_mcp_servers.toml",
       "edit-servers",
       {set({"mcp_servers", "github", "env"}, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "placeholder"}}),
        set({"mcp_servers", "notes", "enabled"}, true),
        set({"mcp_servers", "github", "default_tools_approval_mode"}, "prompt"),
        set({"mcp_servers", "docs-remote", "tools", "search", "approval_mode"}, "prompt"),
        implicit({"mcp_servers", "docs-remote", "tools", "fetch"}),
        set({"mcp_servers", "docs-remote", "tools", "fetch", "approval_mode"}, "prompt"),
        table({"mcp_servers", "zq-weather"}), set({"mcp_servers", "zq-weather", "url"}, "https://weather.example/mcp"),
        set({"mcp_servers", "zq-weather", "oauth"}, {{"client_id", "q-123"}, {"callback_port", 8123}}),
        remove({"mcp_servers", "notes"})}},
      {"codex_user_web.toml",
       "move-user-entry-aside",
       {move({"mcp_servers", "web"}, "web-3"), fresh_table({"mcp_servers", "web"}),
        comment({"mcp_servers", "web"}, "\n# Marrowby built-in, the web tool: rewritten on every launch.\n"),
        set({"mcp_servers", "web", "command"}, "/opt/quorlin/quorlin"), set({"mcp_servers", "web", "args"}, {"--web"}),
        set({"mcp_servers", "web", "tool_timeout_sec"}, 90)}},
      {"codex_quorlin_written.toml",
       "same-values-same-text",
       {set({"model"}, "qwen3-coder-30b"), set({"model_providers", "zqv", "stream_max_retries"}, 1),
        set({"mcp_servers", "web", "enabled"}, false), set({"analytics", "enabled"}, false),
        set({"mcp_servers", "documents", "args"}, {"--documents"}),
        set({"mcp_servers", "documents", "env"}, {{"ZQV_APP_DIR", "/home/ana/.marrowby/app"}})}},
      {"codex_quorlin_written.toml",
       "rename-table",
       {rename({"mcp_servers", "my-tool"}, "my-tool-2"), rename({"model_providers"}, "providers"),
        remove({"skills", "config", "#1", "enabled"})}},
      {"codex_dotted.toml",
       "dotted-edits",
       {set({"features", "plugins"}, false), set({"features", "shell_snapshot"}, true),
        set({"sandbox_workspace_write", "network_access"}, true), fresh_table({"analytics"}),
        set({"analytics", "enabled"}, false),
        set({"mcp_servers", "files", "tools", "write", "approval_mode"}, "approve"),
        set({"mcp_servers", "files", "tools", "list", "approval_mode"}, "prompt"), dotted({"model_limits"}),
        set({"model_limits", "tokens"}, 1000)}},
      {"codex_inline_tables.toml",
       "inline-edits",
       {set({"features", "plugins"}, false), set({"windows", "sandbox"}, "elevated"), set({"windows", "extra"}, "yes"),
        push({"mcp_servers", "tiny", "args"}, "--verbose"), set({"shell_environment_policy", "set", "LLAMA"}, "1"),
        remove({"features", "streamable_shell"})}},
      {"codex_skills.toml",
       "system-skills",
       {set({"skills", "config", "#0", "enabled"}, false), push_table({"skills", "config"}),
        set({"skills", "config", "#3", "name"}, "openai-docs"), set({"skills", "config", "#3", "enabled"}, false),
        push_table({"skills", "config"}), set({"skills", "config", "#4", "name"}, "review-agent"),
        set({"skills", "config", "#4", "enabled"}, false)}},
      {"mixed_line_endings.toml", "edit-one-line", {set({"table", "key"}, "changed"), set({"third"}, 3)}},
      {"no_trailing_newline.toml",
       "append-at-end",
       {set({"table", "added"}, true), table({"new_table"}), set({"new_table", "x"}, 1)}},
      {"dotted_keys.toml",
       "dotted-groups",
       {set({"a", "z"}, 26), set({"physical", "size"}, "medium"), remove({"a", "x"}), rename({"b"}, "bee"),
        set({"fruit", "apple", "taste", "sour"}, false), set({"fruit", "banana"}, "yellow")}},
      {"arrays_of_tables.toml",
       "array-of-tables",
       {set({"products", "#1", "name"}, "Saw"), push_table({"products"}), set({"products", "#3", "name"}, "Drill"),
        push_table({"fruits", "#1", "varieties"}), set({"fruits", "#1", "varieties", "#1", "name"}, "cavendish"),
        remove({"fruits", "#0", "physical"})}},
      {"multiline_arrays.toml",
       "push-and-remove",
       {push({"trailing"}, "three"), push({"no_trailing"}, "three"), push({"commented"}, 4), push({"integers"}, 4),
        push({"empty"}, 1), push({"empty_spaced"}, "x"), push({"ragged"}, 4)}},
      {"comments_everywhere.toml",
       "remove-with-comments",
       {remove({"title"}), remove({"count"}), remove({"client", "timeout"}), remove({"server"}),
        set({"client", "retries"}, 2)}},
      {"implicit_tables.toml",
       "implicit-edits",
       {set({"x", "direct"}, 1), table({"a", "b", "e"}), set({"a", "b", "e", "k"}, "v"),
        rename({"a", "b", "c"}, "renamed"), set({"x", "y", "z", "w", "value"}, 2)}},
      {"unicode_keys.toml",
       "unicode-edits",
       {set({"日本語"}, "日本"), set({"новый ключ"}, "значение"), rename({"emoji 🎉"}, "emoji"),
        set({"servers", "東京", "note"}, "tab\there \"quoted\" \x01")}},
      {"config_example.toml",
       "rename-and-replace",
       {rename({"servers", "alpha"}, "gamma"), set({"database", "ports"}, {8000}), table({"servers", "delta"}),
        set({"servers", "delta", "ip"}, "10.0.0.4"), comment({"title"}, "# The document's title.\n")}},
      {"header_comments.toml",
       "remove-table-with-comment",
       {remove({"third"}), table({"fourth"}), set({"fourth", "v"}, 4.5)}},
      {"inline_tables.toml",
       "inline-add-remove",
       {remove({"point", "x"}), remove({"name", "last"}), set({"empty", "a"}, 1), set({"spaced", "b"}, 2),
        set({"animal", "type", "size"}, "small"), set({"point", "z"}, 3)}},
      {"cargo_like.toml",
       "dependencies",
       {set({"dependencies", "regex"}, "1"), push({"dependencies", "serde", "features"}, "rc"),
        remove({"dev-dependencies"}), set({"package", "version"}, "0.4.0")}},
      {"whitespace_only.toml", "first-key", with_header({set({"model"}, "gpt-5")})},
  };
  return cases;
}

// For example, empty.toml with first-launch gives empty.first-launch.golden.toml; corpus_inputs()
// leaves out files by that ending.
std::string golden_name(const EditCase& c) { return fs::path(c.input).stem().string() + "." + c.name + ".golden.toml"; }

// Parses the input anew on each call, so cases on the same file do not affect each other and both
// edit tests can call it.
std::string edited_text(const EditCase& c) {
  auto doc = Document::parse(read_file(corpus_dir() / c.input));
  // ASSERT_TRUE cannot be used in a function that returns a string, so the failure is noted here
  // and the next line leaves by hand.
  EXPECT_TRUE(doc) << c.input;
  if (!doc) return {};
  for (const Op& op : c.ops) apply(*doc, op);
  return doc->to_string();
}

TEST(TomlCorpus, EditsGiveTheGoldenText) {
  // Being set is enough: an empty value or 0 also turns updating on.
  const bool update = std::getenv("ZQV_UPDATE_GOLDEN") != nullptr;
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(golden_name(c));
    const std::string text = edited_text(c);
    const fs::path golden = corpus_dir() / golden_name(c);
    // Written before the comparison reads the file, so an update run compares the text with
    // itself; the parse and print checks after it still apply.
    if (update) testing::write_file(golden, text);
    EXPECT_EQ(text, read_file(golden));
    // What was written reads back and prints unchanged.
    auto again = Document::parse(text);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->to_string(), text);
  }
}

// Each case adds two texts, input and edited, and tomllib reads them all in one call. Case 3, for
// example, is found at 6 and 7. edited_text() returns an empty string when the input does not
// parse, so a text is still added and the pairs stay aligned.
TEST(TomlCorpus, EditedTextsReadToTheValuesMeant) {
  std::vector<std::string> texts;
  for (const EditCase& c : edit_cases()) {
    texts.push_back(read_file(corpus_dir() / c.input));
    texts.push_back(edited_text(c));
  }
  const auto readings = testing::read_with_tomllib(texts);
  ASSERT_EQ(readings.size(), texts.size());
  for (std::size_t i = 0; i < edit_cases().size(); ++i) {
    const EditCase& c = edit_cases()[i];
    SCOPED_TRACE(golden_name(c));
    const auto& before = readings[2 * i];
    const auto& after = readings[2 * i + 1];
    ASSERT_TRUE(before.value) << before.error;
    ASSERT_TRUE(after.value) << after.error;
    // The expected values start from tomllib's reading of the input, not from Document's, so a
    // value misread by our own parser does not end up on both sides.
    json expected = *before.value;
    for (const Op& op : c.ops) apply(expected, op);
    EXPECT_EQ(*after.value, expected);
  }
}

}  // namespace
}  // namespace zqv::toml
