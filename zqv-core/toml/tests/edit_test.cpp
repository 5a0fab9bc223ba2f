// Editing: what each operation does to the text around it.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zqv-core/toml/document.hpp"
#include "zqv-core/toml/tests/oracle.hpp"

namespace zqv::toml {
namespace edit_test {

// A text that doesn't parse is recorded as a failure, and an empty Document comes back so the
// caller can go on. EXPECT is needed here because gtest's ASSERT macros return without a value,
// which a function returning a Document can't do.
Document parsed(std::string_view text) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc) << doc.error().message();
  return doc ? std::move(doc).value() : Document();
}

// An empty path stands for the root, so cases can write `{}` for it. Any other path must already
// exist in the document and end at something table-like, since neither result is checked before it
// is dereferenced. The reference points into `doc`.
TableLike& table_at(Document& doc, std::initializer_list<std::string_view> path) {
  if (path.size() == 0) return doc.root();
  return *doc.get(path)->as_table_like();
}

// Keys go in through `insert` in the order given. Values convert from plain literals, so
// `table_of({{"x", 1}})` is enough to build a table with one integer.
Table table_of(std::initializer_list<std::pair<std::string, Value>> keys) {
  Table table;
  for (const auto& [key, value] : keys) table.insert(key, value);
  return table;
}

// `expected` is the whole printed document, so a case also pins down all the text that the edit
// must leave alone.
struct EditCase {
  std::string name;
  std::string input;
  std::function<void(Document&)> edit;
  std::string expected;
};

// Each case gets a freshly parsed document, so edits can't affect one another. SCOPED_TRACE adds
// the case name to failures, including those from EXPECT calls inside the edit lambdas.
void run(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = parsed(c.input);
    c.edit(doc);
    const std::string printed = doc.to_string();
    EXPECT_EQ(printed, c.expected);
    // The edited text must itself be valid TOML and print back unchanged, which catches an edit
    // that prints the expected text from a wrong expectation of TOML. Text that no longer parses
    // ends `run` here, so the cases after it are not tried, while a plain mismatch lets them
    // continue.
    auto again = Document::parse(printed);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->to_string(), printed);
  }
}

TEST(TomlEdit, ReplacedValueKeepsItsSpacingCommentAndPlace) {
  // Inserting under a key that exists replaces its value. The odd spacing around `=` and the
  // comment behind the value stay, even when an array gives way to a boolean.
  run({
      {"scalar", "a = 1\nmodel   =   \"old\"   # which model\nb = 2\n",
       [](Document& d) { d.root().insert("model", "new"); }, "a = 1\nmodel   =   \"new\"   # which model\nb = 2\n"},
      {"value of another kind", "[t]\n  x = [1, 2]  # list\n",
       [](Document& d) { table_at(d, {"t"}).insert("x", false); }, "[t]\n  x = false  # list\n"},
      {"own decor wins", "x = 1 # old\n",
       [](Document& d) {
         // This value brings a suffix of its own, so ` # new` replaces ` # old`. In the cases
         // above the new value has no suffix set, and the old one stays.
         Value v(2);
         v.decor().set_suffix(" # new");
         d.root().insert("x", v);
       },
       "x = 2 # new\n"},
  });
}

TEST(TomlEdit, RemovalTakesALineWithItsOwnCommentsOnly) {
  // The inner lambda copies the initializer_list but not the names it refers to. Those live until
  // the end of the full expression, so this helper has to be called inside the `run({...})` call
  // that uses its result; storing the result in a variable first would leave the names dangling.
  // `key` is a string and is really copied.
  auto remove = [](std::initializer_list<std::string_view> table, std::string key) {
    return [table, key](Document& d) { EXPECT_TRUE(table_at(d, table).remove(key)); };
  };
  // A comment directly above a line belongs to it and goes with it; a blank line between them
  // detaches it, and it stays. Blank lines need care both ways: cutting just `b = 2` from `a =
  // 1\n\nb = 2\n\nc = 3\n` would leave two in a row, so one goes, but when `c` follows `b`
  // directly, the break above `b` is kept for `c`. Removing a table also takes its sub-tables,
  // here `[b.c]`.
  run({
      {"attached comment goes", "a = 1\n# about b\nb = 2\nc = 3\n", remove({}, "b"), "a = 1\nc = 3\n"},
      {"detached comment stays", "a = 1\n\n# section\n\nb = 2\nc = 3\n", remove({}, "b"),
       "a = 1\n\n# section\n\nc = 3\n"},
      {"detached comment at the end of a body", "[t]\na = 1\n\n# note\n\nb = 2\n\n[u]\n", remove({"t"}, "b"),
       "[t]\na = 1\n\n# note\n\n[u]\n"},
      {"paragraph break stays", "a = 1\n\nb = 2\nc = 3\n", remove({}, "b"), "a = 1\n\nc = 3\n"},
      {"blank lines don't double", "a = 1\n\nb = 2\n\nc = 3\n", remove({}, "b"), "a = 1\n\nc = 3\n"},
      {"table with its comment and sub-tables", "[a]\nx = 1\n\n# b section\n[b]\ny = 2\n[b.c]\n\n[d]\n",
       remove({}, "b"), "[a]\nx = 1\n\n[d]\n"},
      {"dotted line", "t.a = 1\nt.b = 2 # two\nu = 3\n", remove({"t"}, "b"), "t.a = 1\nu = 3\n"},
  });
  // Removing a key that isn't there is reported through the return value and is no error.
  Document doc = parsed("a = 1\n");
  EXPECT_FALSE(doc.root().remove("missing"));
}

TEST(TomlEdit, InsertFollowsHowTheTableIsWritten) {
  // `table` has the same lifetime rule as in the removal helper above: call this only within the
  // `run` expression.
  auto add_b = [](std::initializer_list<std::string_view> table) {
    return [table](Document& d) { table_at(d, table).insert("b", 2); };
  };
  // A root key has to go above the first header, because `b = 2` written below `[t]` would read as
  // `t.b`. New lines copy the indentation of their neighbours, and a dotted table's new line goes
  // beside its other lines, before `x = 0`. In an inline table the existing text stays as it was,
  // so `{a=1}` becomes `{a=1, b = 2}` with mixed spacing. An implicit table gains a `[t]` header
  // once it holds a key of its own.
  run({
      {"root before the tables", "a = 1\n\n[t]\nx = 1\n", add_b({}), "a = 1\nb = 2\n\n[t]\nx = 1\n"},
      {"header table, indented", "[t]\n  a = 1\n\n[u]\n", add_b({"t"}), "[t]\n  a = 1\n  b = 2\n\n[u]\n"},
      {"dotted table joins its lines", "t.a = 1\nx = 0\n", add_b({"t"}), "t.a = 1\nt.b = 2\nx = 0\n"},
      {"dotted inside a header table", "[s]\nt.a = 1\nx = 0\n", add_b({"s", "t"}), "[s]\nt.a = 1\nt.b = 2\nx = 0\n"},
      {"inline table", "t = { a = 1 }\n", add_b({"t"}), "t = { a = 1, b = 2 }\n"},
      {"inline table without spaces", "t = {a=1}\n", add_b({"t"}), "t = {a=1, b = 2}\n"},
      {"empty inline table", "t = { }\n", add_b({"t"}), "t = { b = 2 }\n"},
      {"implicit table gets a header", "[t.sub]\nx = 1\n", add_b({"t"}), "[t]\nb = 2\n[t.sub]\nx = 1\n"},
      {"table into an inline table turns inline", "t = {}\n",
       [](Document& d) {
         // A table with a header can't stand inside braces, so the inserted Table is written as an
         // inline table, and the empty `{}` gets padding.
         table_at(d, {"t"}).insert("sub", table_of({{"x", 1}}));
       },
       "t = { sub = { x = 1 } }\n"},
      {"table into a dotted table turns dotted", "t.a = 1\n",
       [](Document& d) {
         // The inserted table gets no `[t.sub]` header; its key is written with the full path from
         // the root, `t`, `sub`, `x`, on a line after `t.a`.
         table_at(d, {"t"}).insert("sub", table_of({{"x", 1}}));
       },
       "t.a = 1\nt.sub.x = 1\n"},
  });
}

TEST(TomlEdit, NewTablesFollowTheirSiblingsAfterABlankLine) {
  // Position is decided by the last sibling in the text. With `[s.a]`, `[o]`, `[s.b]`, the new
  // `[s.c]` goes after `[s.b]`, although an unrelated table stands between the siblings.
  run({
      {"sub-table after the last sibling", "[servers.a]\nx = 1\n\n[other]\ny = 2\n",
       [](Document& d) {
         // `servers` has no header, only the child `[servers.a]`. The new table goes behind that
         // child and before `[other]`, not at the end of the file.
         table_at(d, {"servers"}).insert("b", table_of({{"k", 1}}));
       },
       "[servers.a]\nx = 1\n\n[servers.b]\nk = 1\n\n[other]\ny = 2\n"},
      {"sibling written after an unrelated table", "[s.a]\n[o]\n[s.b]\nz = 1\n",
       [](Document& d) { table_at(d, {"s"}).insert("c", Table()); }, "[s.a]\n[o]\n[s.b]\nz = 1\n\n[s.c]\n"},
      {"top-level table at the end", "a = 1\n[t]\nx = 1\n",
       [](Document& d) {
         d.root().insert("new", table_of({{"k", "v"}}));
       },
       "a = 1\n[t]\nx = 1\n\n[new]\nk = \"v\"\n"},
      {"first thing in an empty file", "",
       [](Document& d) {
         // With nothing above it, the table gets no blank line in front.
         d.root().insert("t", table_of({{"k", 1}}));
       },
       "[t]\nk = 1\n"},
      {"implicit parent prints no header", "a = 1\n",
       [](Document& d) {
         // An implicit parent exists only through its children, so just `[mcp_servers.web]` is
         // printed. An ordinary Table prints its header even when empty, as `[s.c]` does above.
         auto& servers = d.root().get_or_insert("mcp_servers", Table::implicit_table());
         servers.as_table()->insert("web", table_of({{"command", "x"}}));
       },
       "a = 1\n\n[mcp_servers.web]\ncommand = \"x\"\n"},
      {"replacement keeps place and comments", "[a]\nx = 1\n\n# about b\n[b]\ny = 2\n\n[c]\n",
       [](Document& d) {
         // The new table replaces the old body and isn't merged with it: `y = 2` is gone, while
         // the blank line and the comment above the header stay.
         d.root().insert("b", table_of({{"z", 3}}));
       },
       "[a]\nx = 1\n\n# about b\n[b]\nz = 3\n\n[c]\n"},
      {"array of tables", "[[p]]\nn = 1\n\n[q]\n",
       [](Document& d) {
         // The new element follows the last `[[p]]` and not the end of the file, so it lands
         // before `[q]`.
         d.root().get("p")->as_array_of_tables()->push(table_of({{"n", 2}}));
       },
       "[[p]]\nn = 1\n\n[[p]]\nn = 2\n\n[q]\n"},
  });
}

TEST(TomlEdit, CrlfDocumentsGetCrlfLines) {
  // Every line break in the input is `\r\n`, which the document takes as its own and uses for the
  // lines it adds.
  Document doc = parsed("a = 1\r\n[t]\r\nx = 1\r\n");
  EXPECT_EQ(doc.newline(), "\r\n");
  doc.root().insert("b", 2);
  Table marked = table_of({{"k", 1}});
  // The prefix is written with plain `\n`, yet it prints as `\r\n# marker\r\n`, so callers needn't
  // know the document's line break. Its leading break is the one blank line before `[u]`; no
  // second one is added.
  marked.decor().set_prefix("\n# marker\n");
  doc.root().insert("u", marked);
  EXPECT_EQ(doc.to_string(), "a = 1\r\nb = 2\r\n[t]\r\nx = 1\r\n\r\n# marker\r\n[u]\r\nk = 1\r\n");
}

TEST(TomlEdit, RenameKeepsCommentsAndPlace) {
  // A table's name is repeated in the headers below it, so renaming `web` must also change
  // `[s.web.sub]`. A dotted table has no header, and its name changes on each of its lines. Only
  // the name itself is rewritten: the spaces in `t . a` survive, and quotes appear when the new
  // name needs them. Renaming onto an existing key returns false and leaves the text alone.
  run({
      {"table and its sub-tables", "# servers\n[s.web]  # mine\ncmd = \"x\"\n[s.web.sub]\ny = 1\n",
       [](Document& d) { EXPECT_TRUE(table_at(d, {"s"}).rename("web", "web-2")); },
       "# servers\n[s.web-2]  # mine\ncmd = \"x\"\n[s.web-2.sub]\ny = 1\n"},
      {"to a name that needs quotes", "[s.web]\n",
       [](Document& d) { EXPECT_TRUE(table_at(d, {"s"}).rename("web", "my server")); }, "[s.\"my server\"]\n"},
      {"key of a dotted line", "# c\n  t . a = 1 # one\n",
       [](Document& d) { EXPECT_TRUE(table_at(d, {"t"}).rename("a", "b")); }, "# c\n  t . b = 1 # one\n"},
      {"dotted table renames its lines", "t.a = 1\nt.b = 2\n",
       [](Document& d) { EXPECT_TRUE(d.root().rename("t", "u")); }, "u.a = 1\nu.b = 2\n"},
      {"refused onto an existing key", "a = 1\nb = 2\n", [](Document& d) { EXPECT_FALSE(d.root().rename("a", "b")); },
       "a = 1\nb = 2\n"},
  });
}

TEST(TomlEdit, LeadingCommentsMarkItems) {
  Document doc = parsed(
      "model = \"x\"\n\n# Marrowby built-in, the web tool.\n[mcp_servers.web]\ncommand = "
      "\"a\"\n\n[mcp_servers.mine]\n");
  const Table* web = doc.get({"mcp_servers", "web"})->as_table();
  const Table* mine = doc.get({"mcp_servers", "mine"})->as_table();
  // Both pointers are dereferenced below, so the test ends here if either item isn't a Table.
  ASSERT_TRUE(web && mine);
  // The prefix holds everything between the previous item and the header, so it may start with the
  // blank line; hence a search and not a comparison with its start. `mine` has just that blank
  // line.
  EXPECT_NE(web->decor().prefix()->find("# Marrowby built-in"), std::string_view::npos);
  EXPECT_EQ(mine->decor().prefix(), "\n");

  // A comment above a key line belongs to the key's decor, whereas one behind the value belongs to
  // the value's.
  doc.root().key("model")->decor().set_prefix("# Set on every launch.\n");
  // The comment line takes 23 characters with its line break and `model = "x"` takes 12, which
  // makes the 35 compared.
  EXPECT_EQ(doc.to_string().substr(0, 35), "# Set on every launch.\nmodel = \"x\"\n");

  // A comment block that a blank line sets apart from the first item is the file's own.
  Document headed = parsed("# my config\n\n# the model\nmodel = 1\n");
  // The blank line goes with the file's comment, so the first key's prefix holds only the comment
  // that touches it.
  EXPECT_EQ(headed.leading_text(), "# my config\n\n");
  EXPECT_EQ(headed.root().key("model")->decor().prefix(), "# the model\n");
}

TEST(TomlEdit, KeysIterateInDocumentOrder) {
  Document doc = parsed("b = 1\na.x = 1\nc = 2\na.y = 3\n[z]\n[d.e]\n[[f]]\n");
  // A key counts from its first appearance: `a` comes before `c` although `a.y` is written after
  // it. `d` is listed too, though it exists only through `[d.e]`.
  EXPECT_EQ(doc.root().keys(), (std::vector<std::string>{"b", "a", "c", "z", "d", "f"}));
  std::vector<std::string> seen;
  for (const Entry& entry : *doc.get({"a"})->as_table()) seen.push_back(entry.key().name());
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
  // `d` never gets a header of its own, which makes it implicit; `a` comes from dotted keys.
  EXPECT_TRUE(doc.get({"d"})->as_table()->is_implicit());
  EXPECT_TRUE(doc.get({"a"})->as_table()->is_dotted());
}

TEST(TomlEdit, NewValuesAreWrittenAsTomlWritesThem) {
  Array mixed;
  mixed.push(1);
  mixed.push("a");
  Array inner;
  inner.push(true);
  mixed.push(inner);
  InlineTable table;
  table.insert("a", 1);
  table.insert("b c", "x");
  table.insert("sub", InlineTable());

  // `value` is what gets inserted and `text` what must be printed after `v = `. `reads_as` is for
  // a value that can't come back unchanged, such as a string with an invalid byte.
  struct Case {
    Value value;
    std::string text;
    std::optional<nlohmann::json> reads_as = std::nullopt;  // when not the value itself
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"q\" b\\ nl\n t\t bell\x07 del\x7f \u00e9", R"("q\" b\\ nl\n t\t bell\u0007 del\u007F é")"},
      {std::string("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"", nlohmann::json{"str", "bad \uFFFD byte"}},
      {-42, "-42"},
      {std::uint32_t{4000000000}, "4000000000"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {true, "true"},
      {Datetime{Date{1979, 5, 27}, Time{0, 32, 0, 500000000}, -420}, "1979-05-27T00:32:00.5-07:00"},
      {Datetime{std::nullopt, Time{7, 32, 0, 0}, std::nullopt}, "07:32:00"},
      {Datetime{Date{2024, 2, 29}, Time{}, 0}, "2024-02-29T00:00:00Z"},
      {mixed, "[1, \"a\", [true]]"},
      {Array(), "[]"},
      {table, "{ a = 1, \"b c\" = \"x\", sub = {} }"},
  };
  // The texts are collected first so that a single python3 run can read them all.
  std::vector<std::string> printed;
  for (const Case& c : cases) {
    Document doc;
    doc.root().insert("v", c.value);
    printed.push_back(doc.to_string());
    EXPECT_EQ(printed.back(), "v = " + c.text + "\n");
  }
  // tomllib reads each back to the value written.
  const auto readings = testing::read_with_tomllib(printed);
  // `read_with_tomllib` returns an empty vector when python3 fails, so the size must be checked
  // before `readings[i]` is used.
  ASSERT_EQ(readings.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(printed[i]);
    ASSERT_TRUE(readings[i].value) << readings[i].error;
    // `readings` is const, and a const JSON object must already hold the key it is indexed with.
    // Each text defines `v`, and the line above has made sure that it was read.
    EXPECT_EQ((*readings[i].value)["v"], cases[i].reads_as.value_or(testing::tagged(cases[i].value)));
  }
}

TEST(TomlEdit, ArraysKeepTheirLayoutWhenElementsComeAndGo) {
  // The value is captured by copy, so the edit can run after this helper has returned.
  auto push = [](Value v) { return [v](Document& d) { d.get({"a"})->as_array()->push(v); }; };
  auto remove = [](std::size_t i) { return [i](Document& d) { d.get({"a"})->as_array()->remove(i); }; };
  // A new element copies the layout of its neighbours, and a trailing comma appears only where
  // there was one before. A comment behind a comma belongs to the element before that comma: in
  // `1, # one`, removing element 1 keeps `# one`, while removing element 0 takes it along. Indexes
  // start at 0.
  run({
      {"one line", "a = [1, 2]\n", push(3), "a = [1, 2, 3]\n"},
      {"one line, padded", "a = [ 1 ]\n", push(2), "a = [ 1, 2 ]\n"},
      {"empty", "a = []\n", push(1), "a = [1]\n"},
      {"one per line", "a = [\n  1,\n  2,\n]\n", push(3), "a = [\n  1,\n  2,\n  3,\n]\n"},
      {"one per line, no trailing comma", "a = [\n  1,\n  2\n]\n", push(3), "a = [\n  1,\n  2,\n  3\n]\n"},
      {"remove first", "a = [1, 2, 3]\n", remove(0), "a = [2, 3]\n"},
      {"remove middle", "a = [1, 2, 3]\n", remove(1), "a = [1, 3]\n"},
      {"remove last, padded", "a = [ 1, 2 ]\n", remove(1), "a = [ 1 ]\n"},
      {"remove last keeps the previous comment", "a = [\n  1, # one\n  2, # two\n]\n", remove(1),
       "a = [\n  1, # one\n]\n"},
      {"remove first takes its own comment", "a = [\n  1, # one\n  2, # two\n]\n", remove(0), "a = [\n  2, # two\n]\n"},
      {"remove the only one", "a = [\n  1,\n]\n", remove(0), "a = [\n]\n"},
  });
}

TEST(TomlEdit, InlineTablesKeepTheirSpacingWhenKeysGo) {
  auto remove = [](std::string key) { return [key](Document& d) { d.get({"t"})->as_table_like()->remove(key); }; };
  // The comma goes with the removed key and the padding inside the braces stays, so removing the
  // only key leaves `{ }` and not `{}`.
  run({
      {"first", "t = { a = 1, b = 2 }\n", remove("a"), "t = { b = 2 }\n"},
      {"last", "t = { a = 1, b = 2 }\n", remove("b"), "t = { a = 1 }\n"},
      {"only", "t = { a = 1 }\n", remove("a"), "t = { }\n"},
  });
}

TEST(TomlEdit, MissingFinalLineBreakStaysUntilALineFollows) {
  // Replacing a value doesn't add the missing line break. A new line needs one in front of it, or
  // `a = 1` and `b = 2` would run together, and it then ends with a break itself.
  run({
      {"untouched", "a = 1", [](Document&) {}, "a = 1"},
      {"value replaced", "a = 1 # c", [](Document& d) { d.root().insert("a", 2); }, "a = 2 # c"},
      {"line added", "a = 1", [](Document& d) { d.root().insert("b", 2); }, "a = 1\nb = 2\n"},
      {"header last", "[t]", [](Document& d) { table_at(d, {"t"}).insert("b", 2); }, "[t]\nb = 2\n"},
  });
}

TEST(TomlEdit, GetWalksTablesAndInlineTables) {
  Document doc =
      parsed("[a]\nb.c = { d = \"text\", n = 7, f = 2.5, on = true, when = 1979-05-27, list = [1] }\n[[aot]]\n");
  // This path crosses a header table, a dotted table and an inline table, all by plain key names.
  EXPECT_EQ(*doc.get({"a", "b", "c", "d"})->as_string(), "text");
  EXPECT_EQ(doc.get({"a", "b", "c", "n"})->as_integer(), 7);
  EXPECT_EQ(doc.get({"a", "b", "c", "f"})->as_float(), 2.5);
  EXPECT_EQ(doc.get({"a", "b", "c", "on"})->as_bool(), true);
  EXPECT_EQ(doc.get({"a", "b", "c", "when"})->as_datetime()->date, (Date{1979, 5, 27}));
  EXPECT_EQ(doc.get({"a", "b", "c", "list"})->as_array()->size(), 1u);
  // Asking for the wrong kind gives null or nullopt and converts nothing: the integer 7 is neither
  // a string nor true.
  EXPECT_EQ(doc.get({"a", "b", "c", "n"})->as_string(), nullptr);
  EXPECT_EQ(doc.get({"a", "b", "c", "n"})->as_bool(), std::nullopt);
  EXPECT_EQ(doc.get({"a", "missing"}), nullptr);
  // A path that goes on past a scalar gives null, just like a missing key, and so does a name
  // looked up on an array of tables.
  EXPECT_EQ(doc.get({"a", "b", "c", "d", "deeper"}), nullptr);
  EXPECT_NE(doc.get({"aot"})->as_array_of_tables(), nullptr);
  EXPECT_EQ(doc.get({"aot", "x"}), nullptr);
  EXPECT_TRUE(doc.has_content());
  EXPECT_FALSE(parsed("# only a comment\n").has_content());
}

}  // namespace edit_test
}  // namespace zqv::toml
