// The argument records the front end sends through runtime calls, read from
// parsed values, and the settings pages' rows.
#include <gtest/gtest.h>

#include "zqv-records/settings/chats.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/settings/tool_servers.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::value_error;

// One row of a reading table. `read` is a plain function pointer to some `value_error<T>`, so rows
// for different record types can share one table.
struct Case {
  std::string (*read)(std::string_view);
  const char* text;
  const char* error;  // the whole message; "(read)" when it reads
};

void run(const std::vector<Case>& cases) {
  // EXPECT_EQ lets the loop go on after a mismatch, and the row's text is printed to tell which
  // one failed.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

// Reads a record that is expected to be good. A failed read marks the test as failed but still
// returns an empty `T`, so the comparisons after it run too.
template <class T>
T from(std::string_view text) {
  // `text` has to be valid JSON, since the parse result is unwrapped without a check; only the
  // step from value to record is reported as a test failure.
  Result<T> r = json::from_value<T>(json::parse(text).value());
  if (!r) ADD_FAILURE() << r.error().message() << " in " << text;
  return r ? std::move(r).value() : T{};
}

constexpr auto server = &value_error<McpServerInput>;
constexpr auto transport = &value_error<Transport>;

// A record reads from an object by key or from an array by position. Trailing fields with defaults
// may be left off the array, so ["n", ["http", "u"]] reads, while ["n"] stops at length 1 because
// the transport is required. A default covers an absent field, not a null one, hence the error for
// "env": null.
TEST(McpServerInput, ReadingRules) {
  // In a transport array the tag comes first and isn't counted: ["stdio", "c"] has length 1 of 2,
  // and ["http"] has length 0 of 1. An empty array therefore fails on the missing "kind", not on
  // its length. Unknown object keys such as "more" are skipped and "kind" need not come first, but
  // surplus array elements are an error.
  run({
      {server, R"({"name": "n", "transport": {"kind": "stdio", "command": "c", "args": []}})", "(read)"},
      {server, R"({"name": "n", "transport": {"kind": "http", "url": "u"}, "env": null})",
       "invalid type: null, expected a map"},
      {server, R"({"name": "n", "transport": {"kind": "http", "url": "u"}, "env": {"A": 1}})",
       "invalid type: integer `1`, expected a string"},
      {server, R"({"transport": {"kind": "http", "url": "u"}})", "missing field `name`"},
      {server, R"({"name": "n"})", "missing field `transport`"},
      {server, R"(["n", ["http", "u"]])", "(read)"},
      {server, R"(["n"])", "invalid length 1, expected struct McpServerInput with 4 elements"},
      {server, R"(["n", ["http", "u"], {}, true, 5])", "invalid length 5, expected fewer elements in array"},
      {server, R"("n")", "invalid type: string \"n\", expected struct McpServerInput"},
      {server, R"({"name": "n", "transport": "stdio"})",
       "invalid type: string \"stdio\", expected internally tagged enum Transport"},
      {transport, R"({"kind": "STDIO", "command": "c", "args": []})",
       "unknown variant `STDIO`, expected `stdio` or `http`"},
      {transport, R"({"url": "u", "kind": "http", "more": 1})", "(read)"},
      {transport, R"({"kind": "stdio", "command": "c"})", "missing field `args`"},
      {transport, R"({"kind": "stdio", "command": "c", "args": "x"})",
       "invalid type: string \"x\", expected a sequence"},
      {transport, R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier"},
      {transport, R"({})", "missing field `kind`"},
      {transport, R"([])", "missing field `kind`"},
      {transport, R"(["stdio", "c"])", "invalid length 1, expected struct variant Transport::Stdio with 2 elements"},
      {transport, R"(["http"])", "invalid length 0, expected struct variant Transport::Http with 1 element"},
  });
}

TEST(McpServerInput, DefaultsAndEnvValues) {
  // Only two of the four positions are given, so `env` falls back to an empty map and `enabled` to
  // true.
  const McpServerInput plain = from<McpServerInput>(R"(["n", ["http", "https://x"]])");
  EXPECT_EQ(plain, (McpServerInput{"n", HttpTransport{"https://x"}, {}, true}));
  const McpServerInput with_env = from<McpServerInput>(
      R"({"name": "n", "enabled": false, "env": {"KEEP": null, "SET": "v"},
          "transport": {"kind": "stdio", "command": "npx", "args": ["-y", "s"], "url": "dropped"}})");
  // A null inside "env" is kept as a key without a value, which differs both from a missing key
  // and from a null in place of the whole map.
  EXPECT_EQ(with_env.env, (std::map<std::string, std::optional<std::string>>{{"KEEP", std::nullopt}, {"SET", "v"}}));
  // "url" belongs to the other transport kind, so it is skipped here like an unknown key.
  EXPECT_EQ(with_env.transport, Transport(StdioTransport{"npx", {"-y", "s"}}));
  EXPECT_FALSE(with_env.enabled);
}

// Contrasts records whose fields are all required with one whose fields all have defaults. Three
// of four permissions fail in either form, while `ChatDefaults` reads from "{}" and "[]" and
// rejects only a third element, having two fields. The first skill row shows that empty strings
// pass at this stage.
TEST(SmallArgumentRecords, ReadingRules) {
  constexpr auto permissions = &value_error<ChatPermissions>;
  constexpr auto skill = &value_error<Skill>;
  constexpr auto defaults = &value_error<ChatDefaults>;
  run({
      {permissions, R"({"changeFiles": true, "online": true, "tools": true})", "missing field `askTools`"},
      {permissions, R"({"changeFiles": 1, "online": true, "tools": true, "askTools": true})",
       "invalid type: integer `1`, expected a boolean"},
      {permissions, "[true, true, true]", "invalid length 3, expected struct ChatPermissions with 4 elements"},
      {permissions, "null", "invalid type: null, expected struct ChatPermissions"},
      {skill, R"({"name": "", "description": "", "body": ""})", "(read)"},
      {skill, R"({"description": "d", "body": "b"})", "missing field `name`"},
      {skill, R"(["n", "d"])", "invalid length 2, expected struct Skill with 3 elements"},
      {defaults, "{}", "(read)"},
      {defaults, "[]", "(read)"},
      {defaults, "[true, true, true]", "invalid length 3, expected fewer elements in array"},
      {defaults, "5", "invalid type: integer `5`, expected struct ChatDefaults"},
  });
  // The one element fills the first field, `change_files`; `use_tools` keeps its default of true.
  EXPECT_EQ(from<ChatDefaults>("[false]"), (ChatDefaults{false, true}));
  EXPECT_EQ(from<ChatDefaults>("[]"), (ChatDefaults{true, true}));
}

// Covers the enum, optional and number rules of a model being added. The number rows sit on the
// edges of u32: 131072.0 is refused for being written as floating point although it is whole, and
// 4294967296 is 2^32, one more than fits.
TEST(NewModel, ReadingRules) {
  constexpr auto model = &value_error<NewModel>;
  // In array form the `opt` fields still need their place, if only as null. Seven elements reach
  // "vision" and the last three fields have defaults, so that row reads; with six, "vision" has no
  // element and the read fails at length 6.
  run({
      {model, R"({"name": "n", "provider": "openai", "model": "m"})", "missing field `kind`"},
      {model, R"({"name": "n", "kind": "Service", "model": "m"})",
       "unknown variant `Service`, expected `service` or `server`"},
      {model, R"({"name": "n", "kind": 5, "model": "m"})", "invalid type: integer `5`, expected string or map"},
      {model, R"(["n", "server", null, null, "m", null, null])", "(read)"},
      {model, R"(["n", "server", null, null, "m", null])",
       "invalid length 6, expected struct NewModel with 10 elements"},
      {model, R"({"name": "n", "kind": "server", "model": "m", "edits": null})",
       "invalid type: null, expected a boolean"},
      {model, R"({"name": "n", "kind": "server", "model": "m", "vision": null})", "(read)"},
      {model, R"({"name": "n", "kind": "server", "model": "m", "contextWindow": 131072.0})",
       "invalid type: floating point `131072.0`, expected u32"},
      {model, R"({"name": "n", "kind": "server", "model": "m", "contextWindow": -1})",
       "invalid value: integer `-1`, expected u32"},
      {model, R"({"name": "n", "kind": "server", "model": "m", "contextWindow": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  });
  // In object form the `opt` fields may simply be absent, and they read as none.
  const NewModel m = from<NewModel>(R"({"name": "n", "kind": "service", "provider": "openai", "model": "gpt"})");
  EXPECT_EQ(m, (NewModel{"n", RemoteKind::service, "openai", std::nullopt, "gpt", std::nullopt, std::nullopt,
                         Purpose::chat, false, std::nullopt}));
  // An enum value may also be written as an object whose single key is the name and whose value is
  // null, as "kind" is here.
  EXPECT_EQ(from<NewModel>(R"({"name": "n", "kind": {"server": null}, "model": "m", "purpose": "image",
                                "keyFrom": "0a1b2c3d"})")
                .key_from,
            "0a1b2c3d");
}

// Covers nested records and the integer widths. Whole numbers are accepted where a double is
// stored, as in [1, 1, 0]. 2147483648 is 2^31, one above the largest i32. The message for
// "threads" speaks of usize, not u64, because the field is described with `as_usize`.
TEST(SamplingAndRuntimeArguments, ReadingRules) {
  constexpr auto sampling = &value_error<Sampling>;
  constexpr auto overrides = &value_error<SamplingOverrides>;
  constexpr auto runtime = &value_error<RuntimeSettings>;
  // The "kv" rows fix the map form of an enum: none or two keys are refused alike, and a number is
  // neither of the accepted forms.
  run({
      {sampling, R"({"temperature": 1, "presencePenalty": 0})", "missing field `topP`"},
      {sampling, "[1, 2]", "invalid length 2, expected struct Sampling with 3 elements"},
      {overrides, R"({"precise": [1, 1, 0], "prose": [1, 1, 0], "topK": 1, "minP": 0})",
       "missing field `repeatPenalty`"},
      {overrides, R"([[1, 1, 0], [1, 1, 0], 40, 0.05, 1])", "(read)"},
      {overrides, R"([[1, 1, 0], [1, 1, 0], 40, 0.05])",
       "invalid length 4, expected struct SamplingOverrides with 5 elements"},
      {overrides, R"({"precise": [1, 1, 0], "prose": [1, 1, 0], "topK": "40", "minP": 0, "repeatPenalty": 1})",
       "invalid type: string \"40\", expected u32"},
      {runtime, "{}", "(read)"},
      {runtime, "[]", "(read)"},
      {runtime, R"({"kv": "x"})", "unknown variant `x`, expected `q8_0` or `f16`"},
      {runtime, R"({"kv": {}})", "invalid value: map, expected map with a single key"},
      {runtime, R"({"kv": {"q8_0": null, "f16": null}})", "invalid value: map, expected map with a single key"},
      {runtime, R"({"kv": 1})", "invalid type: integer `1`, expected string or map"},
      {runtime, R"({"threads": -1})", "invalid value: integer `-1`, expected usize"},
      {runtime, R"({"marginMib": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {runtime, R"({"reasoningBudget": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {runtime, R"({"device": 0})", "invalid type: integer `0`, expected a string"},
  });
  EXPECT_EQ(from<Sampling>(R"({"temperature": 1, "topP": 0.5, "presencePenalty": 0})").temperature, 1.0);
  EXPECT_EQ(from<RuntimeSettings>("[]"), RuntimeSettings{});
  EXPECT_EQ(from<RuntimeSettings>(R"({"kv": {"f16": null}, "reasoningBudget": -1})").kv, KvPrecision::f16);
  // The field is signed, so -1 is a value of its own and differs from an absent budget.
  EXPECT_EQ(from<RuntimeSettings>(R"({"reasoningBudget": -1})").reasoning_budget, -1);
  // The nested records are read by position too, so `prose` comes from the second inner array.
  EXPECT_EQ(from<SamplingOverrides>(R"([[1, 1, 0], [1, 1, 0], 40, 0.05, 1])").prose, (Sampling{1, 1, 0}));
}

// Checks the two output orders and then the name rules. The value form lists its keys
// alphabetically, while the direct writer keeps the order in which the fields are described, so
// the two expected texts hold the same data in different order.
TEST(McpServerView, ValueFormAndNameRules) {
  // The empty env keys and tool approvals must still be written, as [] and {}, rather than left
  // out.
  const McpServerView view{"zq-files", StdioTransport{"node", {}}, {}, true, {}, false, true};
  EXPECT_EQ(testing::value_text(view),
            R"({"builtin":false,"enabled":true,"envKeys":[],"marketplace":true,"name":"zq-files",)"
            R"("toolApprovals":{},"transport":{"args":[],"command":"node","kind":"stdio"}})");
  EXPECT_EQ(json::write_compact(view).value(),
            R"({"name":"zq-files","transport":{"kind":"stdio","command":"node","args":[]},"envKeys":[],)"
            R"("enabled":true,"toolApprovals":{},"builtin":false,"marketplace":true})");
  EXPECT_EQ(testing::value_text(Transport(HttpTransport{"https://h"})), R"({"kind":"http","url":"https://h"})");
  EXPECT_EQ(testing::value_text(ChatPermissions{true, false, true, false}),
            R"({"askTools":false,"changeFiles":true,"online":false,"tools":true})");
  EXPECT_EQ(testing::value_text(Skill{"n", "d", "b"}), R"({"body":"b","description":"d","name":"n"})");

  // Built-in names match whole and with exact case: a longer name, a capital letter or an empty
  // name doesn't count.
  for (std::string_view name : {"documents", "skills", "media", "web", "schedule", "mail"})
    EXPECT_TRUE(is_builtin_server(name)) << name;
  for (std::string_view name : {"documentsx", "Web", "MAIL", ""}) EXPECT_FALSE(is_builtin_server(name)) << name;
  // The hyphen is part of the prefix: "zq-" passes with nothing after it, and "zq" doesn't.
  EXPECT_TRUE(is_marketplace_server("zq-"));
  EXPECT_TRUE(is_marketplace_server("zq-web-reader"));
  EXPECT_FALSE(is_marketplace_server("zq"));
  EXPECT_FALSE(is_marketplace_server("qz-web-reader"));
}

}  // namespace
}  // namespace zqv::runtime
