// Reading rules of the record codecs on the three roads: JSON text, parsed
// values, and buffered content of tagged messages.
#include <functional>

#include <gtest/gtest.h>

#include "zqv-core/json/record.hpp"

namespace zqv::json {
namespace {

// ---- fixtures ----

struct Skill {
  std::string name, description, path;
};
// The order of the calls matters twice: it decides which missing member is reported first, and
// which array element fills which member in the array form.
inline Fields<Skill> describe(Tag<Skill>) {
  return Fields<Skill>("Skill")
      .req("name", &Skill::name)
      .req("description", &Skill::description)
      .req("path", &Skill::path);
}

// The initial values double as the defaults, because `def` is given none of its own; changing one
// here changes what an absent member reads as.
struct ChatDefaults {
  bool online = true;
  std::uint32_t slots = 2;
};
inline Fields<ChatDefaults> describe(Tag<ChatDefaults>) {
  return Fields<ChatDefaults>("ChatDefaults").def("online", &ChatDefaults::online).def("slots", &ChatDefaults::slots);
}

// One member is enough to check that the message says "1 element" and not "1 elements".
struct One {
  std::string only;
};
inline Fields<One> describe(Tag<One>) { return Fields<One>("One").req("only", &One::only); }

// Four members with defaults before a required one.
struct LateRequired {
  // With the array `[1]`, `a` takes the element and `b`, `c` and `d` fall back on their defaults,
  // so reading fails at index 4, where `e` is required. The message therefore says length 4,
  // though the array holds one element.
  std::uint32_t a = 1, b = 2, c = 3, d = 4;
  std::string e;
};
inline Fields<LateRequired> describe(Tag<LateRequired>) {
  return Fields<LateRequired>("LateRequired")
      .def("a", &LateRequired::a)
      .def("b", &LateRequired::b)
      .def("c", &LateRequired::c)
      .def("d", &LateRequired::d)
      .req("e", &LateRequired::e);
}

// Sets `def` against `opt`. Both accept an absent member, but null is accepted by the optional and
// by the `Value`, and refused for a plain string even though it has a default.
struct Nulls {
  std::string text;
  std::optional<std::string> maybe;
  std::string fallback = "x";
  Value any = 1;
};
inline Fields<Nulls> describe(Tag<Nulls>) {
  return Fields<Nulls>("Nulls")
      .def("text", &Nulls::text)
      .opt("maybe", &Nulls::maybe)
      .def("fallback", &Nulls::fallback)
      .def("any", &Nulls::any);
}

struct Provides {
  std::vector<std::string> bin_dirs;
  std::map<std::string, std::string> env;
};
inline Fields<Provides> describe(Tag<Provides>) {
  // Unlisted members are an error here rather than skipped, and the message lists the JSON names,
  // so `binDirs` and not `bin_dirs`.
  return Fields<Provides>("Provides").def("binDirs", &Provides::bin_dirs).def("env", &Provides::env).deny_unknown();
}

enum class Security { tls, starttls };
// Names pair with the enumerators by position, so the two lists must keep the same order. Two
// names are joined by "or" in messages.
inline Names<Security> describe(Tag<Security>) { return {"tls", "starttls"}; }
enum class Provider { google, microsoft, icloud, yahoo, other };
// Three or more names switch the message to "expected one of" with a comma-separated list.
inline Names<Provider> describe(Tag<Provider>) { return {"google", "microsoft", "icloud", "yahoo", "other"}; }
enum class Lone { only };
// A single name is given alone, with neither "or" nor "one of".
inline Names<Lone> describe(Tag<Lone>) { return {"only"}; }
enum class RemoteAuth { none, oauth, unknown };
inline Names<RemoteAuth> describe(Tag<RemoteAuth>) {
  // `otherwise` turns a name that isn't listed into `unknown` instead of an error, so "saml" reads
  // as `unknown`.
  return Names<RemoteAuth>{"none", "oauth", "unknown"}.otherwise(RemoteAuth::unknown);
}

struct Stdio {
  std::string command;
  std::vector<std::string> args;
};
inline Fields<Stdio> describe(Tag<Stdio>) {
  return Fields<Stdio>("Stdio").req("command", &Stdio::command).req("args", &Stdio::args);
}
struct Http {
  std::string url;
};
inline Fields<Http> describe(Tag<Http>) { return Fields<Http>("Http").req("url", &Http::url); }
using Transport = std::variant<Stdio, Http>;
// Without an `otherwise`, an unlisted tag is an error that names the tags listed here.
inline Tagged<Transport> describe(Tag<Transport>) {
  return Tagged<Transport>("Transport", "kind").variant<Stdio>("stdio").variant<Http>("http");
}

struct Builtin {
  std::string server;
};
inline Fields<Builtin> describe(Tag<Builtin>) { return Fields<Builtin>().req("server", &Builtin::server); }
struct UnknownPart {};
using Part = std::variant<Builtin, UnknownPart>;
// An unlisted tag becomes `UnknownPart`, which is also listed under a tag of its own so that it
// can be written back.
inline Tagged<Part> describe(Tag<Part>) {
  return Tagged<Part>("Part", "kind")
      .variant<Builtin>("builtin")
      .variant<UnknownPart>("unknown")
      .otherwise<UnknownPart>();
}

// A gateway line: a message tagged by "type" whose members hold more records,
// among them an event tagged by "kind".
enum class ChatKind { dm, group };
inline Names<ChatKind> describe(Tag<ChatKind>) { return {"dm", "group"}; }
struct ChatRef {
  std::string channel, account, chat;
  ChatKind kind = ChatKind::dm;
  std::optional<std::string> thread;
};
// In the array form the elements follow this order, so `["c","a","x","group"]` fills the first
// four members and leaves `thread` empty.
inline Fields<ChatRef> describe(Tag<ChatRef>) {
  return Fields<ChatRef>("ChatRef")
      .req("channel", &ChatRef::channel)
      .req("account", &ChatRef::account)
      .req("chat", &ChatRef::chat)
      .req("kind", &ChatRef::kind)
      .def("thread", &ChatRef::thread);
}
struct Media {
  std::string mime, data;
  std::optional<std::uint32_t> width, height;
};
// `width` and `height` are declared with `def`, so the array form may stop after two elements,
// while `["m"]` lacks `data` and is refused.
inline Fields<Media> describe(Tag<Media>) {
  return Fields<Media>("Media")
      .req("mime", &Media::mime)
      .req("data", &Media::data)
      .def("width", &Media::width)
      .def("height", &Media::height);
}
// Needs no description because it has no members. The object form ignores whatever else is given,
// but the array form refuses extra elements.
struct Typing {};
struct Status {
  std::string text;
};
struct Final {
  std::string text;
  std::vector<Media> images;
};
// The record is given no name here. A short array for it is still reported as
// `StreamEvent::Status`, with the tagged type's name in front.
inline Fields<Status> describe(Tag<Status>) { return Fields<Status>().req("text", &Status::text); }
inline Fields<Final> describe(Tag<Final>) {
  return Fields<Final>().req("text", &Final::text).def("images", &Final::images);
}
using StreamEvent = std::variant<Typing, Status, Final>;
// The order of the variants is part of the format: buffered content may give the tag as an index,
// where 0 is `typing`, 1 `status` and 2 `final`. Reordering them would change what `{"kind":2}`
// means.
inline Tagged<StreamEvent> describe(Tag<StreamEvent>) {
  return Tagged<StreamEvent>("StreamEvent", "kind")
      .variant<Typing>("typing")
      .variant<Status>("status")
      .variant<Final>("final");
}
struct Stream {
  ChatRef chat;
  StreamEvent event;
};
// `chat` is read and checked on its own, so a fault inside it can be reported even when `event` is
// absent altogether.
inline Fields<Stream> describe(Tag<Stream>) {
  return Fields<Stream>().req("chat", &Stream::chat).req("event", &Stream::event);
}
struct Shutdown {};
using ToGateway = std::variant<Stream, Shutdown>;
inline Tagged<ToGateway> describe(Tag<ToGateway>) {
  return Tagged<ToGateway>("ToGateway", "type").variant<Stream>("stream").variant<Shutdown>("shutdown");
}

// ---- helpers ----

// A reader on one road: text, or the same text parsed into a value first.
using Reader = std::function<std::string(std::string_view)>;

// Reads straight from text, so the messages end in a line and column. "(read)" stands for success
// and equals no expected message.
template <class T>
std::string text_error(std::string_view text) {
  auto r = read<T>(text);
  return r.ok() ? "(read)" : r.error().message();
}

// Parses first and reads from the value. By then positions are lost and repeated members are
// folded into the last, which is why its messages differ from those of `text_error`. Text that
// doesn't parse is marked apart, so a typing slip in a row isn't taken for a reading error.
template <class T>
std::string value_error(std::string_view text) {
  auto v = parse(text);
  if (!v.ok()) return "(unparsable) " + v.error().message();
  auto r = from_value<T>(*v);
  return r.ok() ? "(read)" : r.error().message();
}

// A gateway line whose event is `event`, read from text: the event is read as
// buffered content, and every error in it reports the end of the line.
std::string line_error(std::string_view event) {
  // The outer tag comes first and `chat` is sound, so any error comes from the event that is
  // spliced in.
  std::string line = R"({"type":"stream","chat":{"channel":"c","account":"a","chat":"x","kind":"dm"},"event":)";
  line += event;
  line += "}";
  auto r = read<ToGateway>(line);
  if (r.ok()) return "(read)";
  // The line has no line feed and its last byte closes the object, so its length is also the
  // column where the object ends.
  const std::string suffix = " at line 1 column " + std::to_string(line.size());
  std::string message = r.error().message();
  // A message with another position is returned with a note attached. It then equals no expected
  // message, and the failure shows both the position found and the one wanted.
  if (!message.ends_with(suffix)) return message + " (expected" + suffix + ")";
  // With the position checked and cut off, the rows needn't count columns for each event.
  return message.substr(0, message.size() - suffix.size());
}

// One row: the reader decides the road, so rows for text, values and gateway lines can stand in
// the same table.
struct Case {
  const char* name;
  Reader reader;
  std::string text;
  std::string message;
};

// Prints the row's name and text on failure, since the assertion is shared. A failed row doesn't
// stop the ones after it.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.reader(c.text), c.message) << c.name << ": " << c.text;
}

// ---- records ----

TEST(Record, ReadingRulesOnTextAndValueRoads) {
  // The columns show when a fault is noticed. A missing member is known only at the closing brace,
  // byte 12 of `{"path":"p"}`; a repeated one as soon as its second key is read, which ends at
  // byte 18. An array that is too long is refused in text at its fourth element, byte 14, while
  // the value road knows the full length and reports 4.
  check({
      {"missing, first in declaration order", text_error<Skill>, R"({"path":"p"})",
       "missing field `name` at line 1 column 12"},
      {"missing on the value road", value_error<Skill>, R"({"path":"p"})", "missing field `name`"},
      {"duplicate in text", text_error<Skill>, R"({"name":"a","name":"b","description":"d","path":"p"})",
       "duplicate field `name` at line 1 column 18"},
      {"duplicate is gone once parsed", value_error<Skill>, R"({"name":"a","name":"b","description":"d","path":"p"})",
       "(read)"},
      {"unlisted member of any shape is skipped", text_error<Skill>,
       R"({"x":{"y":[1,{}]},"name":"a","description":"d","path":"p","z":null})", "(read)"},
      {"names match by exact bytes", value_error<Skill>, R"({"Name":"a","description":"d","path":"p"})",
       "missing field `name`"},
      {"array form too short", text_error<Skill>, R"(["a","b"])",
       "invalid length 2, expected struct Skill with 3 elements at line 1 column 9"},
      {"array form too long, value road", value_error<Skill>, R"(["a","b","c","d"])",
       "invalid length 4, expected fewer elements in array"},
      {"array form too long, text road", text_error<Skill>, R"(["a","b","c","d"])",
       "trailing characters at line 1 column 14"},
      {"array form of one member", value_error<One>, "[]", "invalid length 0, expected struct One with 1 element"},
      {"defaults stand before the required member", value_error<LateRequired>, "[1]",
       "invalid length 4, expected struct LateRequired with 5 elements"},
      {"defaults in the array form", value_error<ChatDefaults>, "[]", "(read)"},
      {"wrong type", text_error<Skill>, R"("skill")",
       "invalid type: string \"skill\", expected struct Skill at line 1 column 7"},
      {"wrong type, value road", value_error<Skill>, "5", "invalid type: integer `5`, expected struct Skill"},
      {"null in a defaulted member", value_error<Nulls>, R"({"fallback":null})",
       "invalid type: null, expected a string"},
      {"null in a required member", value_error<Skill>, R"({"name":null,"description":"d","path":"p"})",
       "invalid type: null, expected a string"},
      {"nested error position", text_error<std::vector<Skill>>, "[\n {\"name\":1}]",
       "invalid type: integer `1`, expected a string at line 2 column 10"},
      {"deny unknown", value_error<Provides>, R"({"binDirs":[],"lib":1})",
       "unknown field `lib`, expected `binDirs` or `env`"},
      {"deny unknown, text", text_error<Provides>, R"({"lib":1})",
       "unknown field `lib`, expected `binDirs` or `env` at line 1 column 6"},
  });
}

TEST(Record, AbsentNullAndDefaultedMembers) {
  // Two members are given as null and two are absent. `maybe` turns null into an empty optional,
  // and the absent ones keep their initial values.
  const Nulls n = *read<Nulls>(R"({"maybe":null,"any":null})");
  EXPECT_EQ(n.text, "");
  EXPECT_FALSE(n.maybe);
  EXPECT_EQ(n.fallback, "x");
  EXPECT_TRUE(n.any.is_null());  // a value member takes null as a value
  // An absent member and a null one stay distinct for `any`: absent gives the initial 1.
  EXPECT_EQ(read<Nulls>("{}")->any, 1);

  // Parsing has already kept the last `name`, so the record reader sees no duplicate and "b" wins.
  const Skill s = *from_value<Skill>(*parse(R"({"name":"a","name":"b","description":"d","path":"p"})"));
  EXPECT_EQ(s.name, "b");
  // An empty array is enough for a record whose members all have defaults.
  const ChatDefaults d = *from_value<ChatDefaults>(Value::array());
  EXPECT_TRUE(d.online);
  EXPECT_EQ(d.slots, 2u);
  // All five elements are given, so `d` takes the fourth one, 10, instead of its default 4.
  EXPECT_EQ(read<LateRequired>(R"([7,8,9,10,"e"])")->d, 10u);
}

TEST(Record, ScalarTypesAndNumberWords) {
  // Two kinds of refusal: a value of the wrong JSON kind is an "invalid type", an integer of the
  // right kind that doesn't fit is an "invalid value". So `1.0` in a u32 is a type error even
  // though it is whole, while 65536 in a u16 is one past the largest value. A map where a list is
  // wanted is reported before its brace is counted, hence column 1 for a space and `{}`.
  check({
      {"float in u32", value_error<std::uint32_t>, "1.0", "invalid type: floating point `1.0`, expected u32"},
      {"u8 too large", text_error<std::uint8_t>, "300", "invalid value: integer `300`, expected u8 at line 1 column 3"},
      {"u16 too large", value_error<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
      {"negative u64", value_error<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64"},
      {"i32 too large", value_error<std::int32_t>, "3000000000", "invalid value: integer `3000000000`, expected i32"},
      {"i32 too small", value_error<std::int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"i64 from string", value_error<std::int64_t>, "\"7\"", "invalid type: string \"7\", expected i64"},
      {"f64 from bool", value_error<double>, "true", "invalid type: boolean `true`, expected f64"},
      {"big float quoted", value_error<std::uint64_t>, "1e20", "invalid type: floating point `1e20`, expected u64"},
      {"bool from number", value_error<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      {"string escaped in message", value_error<bool>, R"("a\"b\n")",
       "invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {"path", value_error<std::filesystem::path>, "5", "invalid type: integer `5`, expected path string"},
      {"list", value_error<std::vector<std::string>>, "{}", "invalid type: map, expected a sequence"},
      {"list in text reports where the map opened", text_error<std::vector<std::string>>, " {}",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"map", value_error<std::map<std::string, std::string>>, "[]", "invalid type: sequence, expected a map"},
      {"pair short", value_error<std::pair<std::uint64_t, std::uint64_t>>, "[1]",
       "invalid length 1, expected a tuple of size 2"},
      {"pair long", value_error<std::pair<std::uint64_t, std::uint64_t>>, "[1,2,3]",
       "invalid length 3, expected fewer elements in array"},
      {"pair type", value_error<std::pair<std::uint64_t, std::uint64_t>>, "null",
       "invalid type: null, expected a tuple of size 2"},
  });
  // An integer widens to a double, though a float is never narrowed to an integer in the rows
  // above.
  EXPECT_EQ(*from_value<double>(Value(3)), 3.0);
  // The limits themselves must be accepted; the rows above refuse the integers just beyond some of
  // them.
  EXPECT_EQ(*read<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(*read<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  const auto pair = *read<std::pair<std::uint64_t, std::uint64_t>>("[3,4]");
  EXPECT_EQ(pair, std::make_pair(std::uint64_t{3}, std::uint64_t{4}));
}

TEST(Record, TextRoadStopsAtSyntaxAndTrailingCharacters) {
  // White space after the value is fine, here a line feed.
  EXPECT_EQ(text_error<Skill>("[\"a\",\"b\",\"c\"]\n"), "(read)");
  // The record is complete at byte 13, but the rest of the text is checked too: the next value
  // starts at byte 15 and fails the read.
  EXPECT_EQ(text_error<Skill>("[\"a\",\"b\",\"c\"] [1]"), "trailing characters at line 1 column 15");
  EXPECT_EQ(text_error<Skill>("{\"name\":"), "EOF while parsing a value at line 1 column 8");
}

// ---- unit enums ----

TEST(UnitEnum, NamesAndForms) {
  // An enum is a string or an object with one member whose value is null. The roads differ when
  // the shape is wrong: the value road describes what it found, while the text road answers
  // "expected value" as for a syntax error. An unknown key is refused right after it is read, so
  // `{"ssl":null}` reports column 6, before the null is looked at.
  check({
      {"case matters", value_error<Security>, R"("TLS")", "unknown variant `TLS`, expected `tls` or `starttls`"},
      {"three or more names", text_error<Provider>, R"("gmail")",
       "unknown variant `gmail`, expected one of `google`, `microsoft`, `icloud`, `yahoo`, `other` at line 1 column 7"},
      {"one name", value_error<Lone>, R"("x")", "unknown variant `x`, expected `only`"},
      {"single-member object", value_error<Security>, R"({"tls":null})", "(read)"},
      {"single-member object, text", text_error<Security>, R"({"starttls":null})", "(read)"},
      {"unit value must be null", value_error<Security>, R"({"tls":true})",
       "invalid type: boolean `true`, expected unit"},
      {"unit value must be null, text", text_error<Security>, R"({"tls":true})",
       "invalid type: boolean `true`, expected unit at line 1 column 11"},
      {"unknown key in object", text_error<Security>, R"({"ssl":null})",
       "unknown variant `ssl`, expected `tls` or `starttls` at line 1 column 6"},
      {"empty object, value road", value_error<Security>, "{}", "invalid value: map, expected map with a single key"},
      {"two members, value road", value_error<Security>, R"({"tls":null,"starttls":null})",
       "invalid value: map, expected map with a single key"},
      {"number, value road", value_error<Security>, "0", "invalid type: integer `0`, expected string or map"},
      {"empty object, text road", text_error<Security>, "{}", "expected value at line 1 column 2"},
      {"two members, text road", text_error<Security>, R"({"tls":null ,"x":1})", "expected value at line 1 column 12"},
      {"number, text road", text_error<Security>, "0", "expected value at line 1 column 1"},
  });
  EXPECT_EQ(*read<Security>(R"("starttls")"), Security::starttls);
  // The fallback applies to names that aren't listed, so no error is given here.
  EXPECT_EQ(*from_value<RemoteAuth>(Value("saml")), RemoteAuth::unknown);
  EXPECT_EQ(*write_compact(std::vector<Provider>{Provider::yahoo, Provider::google}), R"(["yahoo","google"])");
}

// A message quotes at most a hundred characters of what it was given.
TEST(UnitEnum, MessagesQuoteALongValueCut) {
  // Three hundred characters are well over the limit, so an uncut message can't pass for a cut
  // one.
  const std::string name(300, 'x');
  // The ellipsis comes on top of the hundred characters, and the closing quote or backtick still
  // follows it.
  const std::string cut = std::string(100, 'x') + "\u2026";
  const std::string quoted = "\"" + name + "\"";
  check({
      {"unknown name", value_error<Security>, quoted, "unknown variant `" + cut + "`, expected `tls` or `starttls`"},
      {"wrong type", value_error<bool>, quoted, "invalid type: string \"" + cut + "\", expected a boolean"},
      {"unknown field", value_error<Provides>, "{" + quoted + ":1}",
       "unknown field `" + cut + "`, expected `binDirs` or `env`"},
  });
}

// ---- tagged enums ----

TEST(TaggedEnum, TagAnywhereArrayFormAndErrors) {
  // In the array form the first element is the tag and the rest are the variant's members. The tag
  // isn't counted in lengths, so `["stdio","c"]` is reported as length 1 of 2. The columns vary
  // with the fault: a second tag is refused at its key, byte 31, but an array with an extra
  // element at its end, byte 16.
  check({
      {"tag after the members", value_error<Transport>, R"({"command":"c","args":[],"kind":"stdio"})", "(read)"},
      {"no tag", value_error<Transport>, R"({"url":"u"})", "missing field `kind`"},
      {"no tag, text", text_error<Transport>, R"({"url":"u"})", "missing field `kind` at line 1 column 11"},
      {"empty array", value_error<Transport>, "[]", "missing field `kind`"},
      {"tag twice", text_error<Transport>, R"({"kind":"http","url":"u","kind":"http"})",
       "duplicate field `kind` at line 1 column 31"},
      {"unknown tag", value_error<Transport>, R"({"kind":"ftp"})", "unknown variant `ftp`, expected `stdio` or `http`"},
      {"tag not a string", value_error<Transport>, R"({"kind":1})",
       "invalid type: integer `1`, expected variant identifier"},
      {"tag not a string, text", text_error<Transport>, R"({"kind":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {"wrong type", value_error<Transport>, R"("stdio")",
       "invalid type: string \"stdio\", expected internally tagged enum Transport"},
      {"array form", value_error<Transport>, R"(["stdio","c",["a"]])", "(read)"},
      {"array form too short", value_error<Transport>, R"(["stdio","c"])",
       "invalid length 1, expected struct variant Transport::Stdio with 2 elements"},
      {"array form too long", text_error<Transport>, R"(["http","u","x"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 16"},
      {"variant member missing", value_error<Transport>, R"({"kind":"http"})", "missing field `url`"},
      {"variant member twice, text", text_error<Transport>, R"({"kind":"http","url":"a","url":"b"})",
       "duplicate field `url` at line 1 column 35"},  // members after the tag report the object's end
  });
  // The tag stands in the middle, with members on both sides and one that `Stdio` doesn't list, so
  // members read before the tag have to be held until the variant is known.
  const Transport t = *read<Transport>(R"({"args":["-v"],"kind":"stdio","extra":1,"command":"run"})");
  EXPECT_EQ(std::get<Stdio>(t).command, "run");
  // The text writer puts the tag first and then follows the description, whatever order was read.
  EXPECT_EQ(*write_compact(t), R"({"kind":"stdio","command":"run","args":["-v"]})");
  // A value sorts the tag in among the members by name.
  EXPECT_EQ(to_compact(*to_value(t)), R"({"args":["-v"],"command":"run","kind":"stdio"})");
}

// Wraps the enum in a record, so that an error inside has a field to name.
struct Secured {
  Security security = Security::tls;
};
inline Fields<Secured> describe(Tag<Secured>) { return Fields<Secured>("Secured").req("security", &Secured::security); }

// Like `text_error`, but through the reader that keeps what was read out of its messages.
template <class T>
std::string quiet_error(std::string_view text) {
  auto r = read_without_values<T>(text);
  return r.ok() ? "(read)" : r.error().message();
}

TEST(ReadWithoutValues, FailuresNameTheFieldAndTypeButNoValue) {
  const std::string chat = R"("chat":{"channel":"c","account":"a","chat":"x","kind":"dm"})";
  // Each refusal drops the value it met and puts the path of the field in front, with nested ones
  // joined by a dot, as in `event.text`. Names from the descriptions and the position stay. A
  // fault in the tag itself has no field in front, and syntax errors keep their usual words. In
  // the range row, 123456789012 is over the u32 limit of 4294967295 and its last digit is byte 21.
  check({
      {"string for a record", quiet_error<Transport>, R"({"kind":"http","url":"secret-url"})", "(read)"},
      {"wrong type in a variant", quiet_error<Transport>, R"({"kind":"stdio","command":"c","args":"sekrit"})",
       "field `args`: invalid type: string, expected a sequence at line 1 column 46"},
      {"unknown tag", quiet_error<Transport>, R"({"kind":"sekrit"})",
       "unknown variant, expected `stdio` or `http` at line 1 column 16"},
      {"unknown unit name", quiet_error<Secured>, R"({"security":"sekrit"})",
       "field `security`: unknown variant, expected `tls` or `starttls` at line 1 column 20"},
      {"nested", quiet_error<ToGateway>, R"({"type":"stream",)" + chat + R"(,"event":{"kind":"final","text":7}})",
       "field `event.text`: invalid type: integer, expected a string at line 1 column 111"},
      {"number out of range", quiet_error<ChatDefaults>, R"({"slots":123456789012})",
       "field `slots`: invalid value: integer, expected u32 at line 1 column 21"},
      {"syntax", quiet_error<One>, R"({"only":"sekrit)", "EOF while parsing a string at line 1 column 15"},
  });
  // The same failure read the usual way quotes the value.
  EXPECT_EQ(text_error<Transport>(R"({"kind":"stdio","command":"c","args":"sekrit"})"),
            "invalid type: string \"sekrit\", expected a sequence at line 1 column 46");
  // A tag that isn't listed is a value from the text too, so this reader quotes it while the other
  // leaves it out.
  EXPECT_EQ(text_error<Transport>(R"({"kind":"sekrit"})"),
            "unknown variant `sekrit`, expected `stdio` or `http` at line 1 column 16");
}

// The parse result is used unchecked, so each text passed in must be well-formed JSON.
template <class T>
std::string page_error(std::string_view text) {
  auto r = from_page_value<T>(*parse(text));
  return r.ok() ? "(read)" : r.error().message();
}

// The page knows its fields by their JSON keys and its values by their JSON
// forms: a refusal names those, never a type of the app's.
TEST(FromPageValue, FailuresNameTheFieldAndTheJsonForm) {
  const std::string chat = R"("chat":{"channel":"c","account":"a","chat":"x","kind":"dm"})";
  // Positions are absent because the input is a value, and the field path takes their place.
  // Quoting what was given is allowed here, unlike in `read_without_values`; what changes is the
  // expected side, where "an object" replaces the record's name and an enum lists its choices. In
  // the last row `event` is absent as well, but the missing `account` inside `chat` is found
  // first.
  check({
      {"a record", page_error<Skill>, "7", "invalid type: integer `7`, expected an object"},
      {"null for a record", page_error<Skill>, "null", "invalid type: null, expected an object"},
      {"a short array", page_error<Skill>, R"(["n"])", "invalid length 1, expected an array of 3 elements"},
      {"a unit enum", page_error<Secured>, R"({"security":7})",
       "field `security`: invalid type: integer `7`, expected `tls` or `starttls`"},
      {"a tagged enum", page_error<Transport>, R"("stdio")",
       "invalid type: string \"stdio\", expected an object with `kind`"},
      {"in a variant", page_error<Transport>, R"({"kind":"stdio","command":"c","args":"x"})",
       "field `args`: invalid type: string \"x\", expected a sequence"},
      {"a variant's short array", page_error<Transport>, R"(["stdio","c"])",
       "invalid length 1, expected an array of 2 elements"},
      {"nested", page_error<ToGateway>, R"({"type":"stream",)" + chat + R"(,"event":{"kind":"final","text":7}})",
       "field `event.text`: invalid type: integer `7`, expected a string"},
      {"missing in a nested record", page_error<ToGateway>, R"({"type":"stream","chat":{"channel":"c"}})",
       "field `chat`: missing field `account`"},
  });
  // The app's own readers keep the types' names.
  EXPECT_EQ(value_error<Skill>("7"), "invalid type: integer `7`, expected struct Skill");
  // Same input as the tagged row above, where the page is told "an object with `kind`" instead.
  EXPECT_EQ(value_error<Transport>(R"("stdio")"),
            "invalid type: string \"stdio\", expected internally tagged enum Transport");
  // Here neither the field nor the accepted names are given, both of which the page gets.
  EXPECT_EQ(value_error<Secured>(R"({"security":7})"), "invalid type: integer `7`, expected string or map");
}

TEST(TaggedEnum, FallbackVariantDropsTheRest) {
  // `server` is a number, which `Builtin` would refuse. The read succeeds because the fallback
  // doesn't look at the other members.
  const Part p = *read<Part>(R"({"kind":"laterThing","server":5})");
  EXPECT_TRUE(std::holds_alternative<UnknownPart>(p));
  // The tag that was read isn't kept: `laterThing` is written back as `unknown`, and `server` is
  // gone.
  EXPECT_EQ(*write_compact(p), R"({"kind":"unknown"})");
  // The fallback covers unlisted tags only. A listed tag whose members are wrong is still an
  // error.
  EXPECT_EQ(text_error<Part>(R"({"kind":"builtin"})"), "missing field `server` at line 1 column 18");
}

TEST(TaggedEnum, BufferedContentOfAGatewayLine) {
  // Each event is nested in a line that has its own tag, so it is read from buffered content.
  // There the tag may also be a position: 2 is `final`, 3 is past the end, and -1 isn't taken as a
  // position at all and gives a type error. Repeated members are still caught, because buffered
  // content keeps them all.
  check({
      {"typing ignores members", line_error, R"({"kind":"typing","text":"x"})", "(read)"},
      {"final without images", line_error, R"({"kind":"final","text":"t"})", "(read)"},
      {"final with null images", line_error, R"({"kind":"final","text":"t","images":null})",
       "invalid type: null, expected a sequence"},
      {"capitalised kind", line_error, R"({"kind":"Final","text":"t"})",
       "unknown variant `Final`, expected one of `typing`, `status`, `final`"},
      {"kind by position", line_error, R"({"kind":2,"text":"t"})", "(read)"},
      {"position out of range", line_error, R"({"kind":3,"text":"t"})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"negative position", line_error, R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {"no kind", line_error, R"({"text":"t"})", "missing field `kind`"},
      {"kind twice", line_error, R"({"kind":"typing","kind":"typing"})", "duplicate field `kind`"},
      {"status text twice", line_error, R"({"kind":"status","text":"a","text":"b"})", "duplicate field `text`"},
      {"status with another member", line_error, R"({"kind":"status","text":"a","x":[1]})", "(read)"},
      {"array form", line_error, R"(["status","hello"])", "(read)"},
      {"array form of typing", line_error, R"(["typing","x"])", "invalid length 1, expected 0 elements in sequence"},
      {"array form too short", line_error, R"(["status"])",
       "invalid length 0, expected struct variant StreamEvent::Status with 1 element"},
      {"empty array", line_error, "[]", "missing field `kind`"},
      {"media width too large", line_error,
       R"({"kind":"final","text":"t","images":[{"mime":"m","data":"","width":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"media array form", line_error, R"({"kind":"final","text":"t","images":[["m"]]})",
       "invalid length 1, expected struct Media with 4 elements"},
  });
  // Here the outer tag comes last and the line is read from a value, to show that the range check
  // on positions holds on this road too.
  const auto final_event = from_value<ToGateway>(*parse(
      R"({"event":{"text":"t","kind":3,"images":[["image/png","AA=="]]},"chat":["c","a","x","group"],"type":"stream"})"));
  EXPECT_FALSE(final_event.ok());  // 3 is out of range for three variants
  // Nearly everything is in the array form and the outer tag is last. The chat's kind is written
  // `{"group":{}}`, so an empty object passes for the null of a unit value.
  const auto line = read<ToGateway>(
      R"({"event":["final","t",[["image/png","AA==",1]]],"chat":["c","a","x",{"group":{}}],"type":"stream"})");
  ASSERT_TRUE(line.ok()) << line.error().message();
  // `std::get` throws if the line was read as another variant, so the checks below can't pass on
  // the wrong one.
  const Stream& s = std::get<Stream>(*line);
  EXPECT_EQ(s.chat.kind, ChatKind::group);
  EXPECT_FALSE(s.chat.thread);
  // The third array element is `width`; `at` throws if the image list is empty.
  EXPECT_EQ(std::get<Final>(s.event).images.at(0).width, 1u);
}

TEST(TaggedEnum, UnitEnumInBufferedContent) {
  // `kind` is the last member, so the text passed in is followed by two closing braces. The part
  // before it is 90 bytes long, so a kind of n bytes makes a line of n + 92 bytes.
  const auto chat = [](std::string_view kind) {
    std::string line = R"({"type":"stream","event":["typing"],"chat":{"channel":"c","account":"a","chat":"x","kind":)";
    line += kind;
    line += "}}";
    auto r = read<ToGateway>(line);
    return r.ok() ? std::string("(read)") : r.error().message();
  };
  EXPECT_EQ(chat(R"({"group":null})"), "(read)");
  // Buffered content accepts an empty object where null is expected for a unit value.
  EXPECT_EQ(chat(R"({"group":{}})"), "(read)");
  // Buffered content of a text line reports the end of the line's object.
  EXPECT_EQ(chat(R"("DM")"), "unknown variant `DM`, expected `dm` or `group` at line 1 column 96");
  // 90 bytes, the 2 of `{}` and two braces give 94: the error is reported at the end of the line,
  // not at the kind.
  EXPECT_EQ(chat("{}"), "invalid value: map, expected map with a single key at line 1 column 94");
  EXPECT_EQ(chat("1"), "invalid type: integer `1`, expected string or map at line 1 column 93");
}

// ---- command reply values ----

struct ChatPermissions {
  bool change_files = false, online = false, tools = false, ask_tools = false;
};
// The JSON keys are camel case and differ from the member names, so renaming a member here doesn't
// alter the format.
inline Fields<ChatPermissions> describe(Tag<ChatPermissions>) {
  return Fields<ChatPermissions>("ChatPermissions")
      .req("changeFiles", &ChatPermissions::change_files)
      .req("online", &ChatPermissions::online)
      .req("tools", &ChatPermissions::tools)
      .req("askTools", &ChatPermissions::ask_tools);
}

struct Folder {
  std::string url, mime;
};
inline Fields<Folder> describe(Tag<Folder>) {
  return Fields<Folder>("Folder").req("url", &Folder::url).req("mime", &Folder::mime);
}
// An empty variant beside one with members; when written it is an object that holds nothing but
// the tag.
struct Library {};
using MediaRef = std::variant<Folder, Library>;
// The tag's key is chosen per type: `source` here, `kind` or `type` elsewhere.
inline Tagged<MediaRef> describe(Tag<MediaRef>) {
  return Tagged<MediaRef>("MediaRef", "source").variant<Folder>("folder").variant<Library>("library");
}

// `env` is a list of pairs and not a map, so its order and any repeated names survive writing.
struct Launch {
  std::string codex_home;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> nvidia;
};
inline Fields<Launch> describe(Tag<Launch>) {
  return Fields<Launch>("Launch")
      .req("codexHome", &Launch::codex_home)
      .req("env", &Launch::env)
      .opt("nvidia", &Launch::nvidia);
}

TEST(ReplyValue, MapsRecordsAndPairsInBuiltForm) {
  EXPECT_EQ(to_compact(*to_value(std::map<std::string, ChatPermissions>{})), "{}");
  // The entries are given out of order on purpose, since the map sorts them by key. The four flags
  // follow the struct's order, so `thread-b` has `change_files` and `tools` set.
  const std::map<std::string, ChatPermissions> perms{{"thread-b", {true, false, true, false}}, {"thread-a", {}}};
  EXPECT_EQ(to_compact(*to_value(perms)),
            R"({"thread-a":{"askTools":false,"changeFiles":false,"online":false,"tools":false},)"
            R"("thread-b":{"askTools":false,"changeFiles":true,"online":false,"tools":true}})");
  EXPECT_EQ(to_compact(*to_value(MediaRef(Library{}))), R"({"source":"library"})");
  EXPECT_EQ(to_compact(*to_value(MediaRef(Folder{"u", "image/png"}))),
            R"({"mime":"image/png","source":"folder","url":"u"})");

  // "B" stands before "A" to show that pairs keep their order, each written as an array of two.
  Launch launch{"/h", {{"B", "2"}, {"A", "1"}}, std::nullopt};
  // `nvidia` isn't marked `omit_none`, so the empty optional is written as null.
  EXPECT_EQ(to_compact(*to_value(launch)), R"({"codexHome":"/h","env":[["B","2"],["A","1"]],"nvidia":null})");
  // From the outside in, the braces are the optional, the list and one pair, which gives the
  // doubled brackets in the output.
  launch.nvidia = {{{1024, 512}}};
  EXPECT_EQ(to_compact(*to_value(launch)), R"({"codexHome":"/h","env":[["B","2"],["A","1"]],"nvidia":[[1024,512]]})");
}

// ---- flatten ----

struct Fit {
  std::string verdict;
  std::uint64_t weights_mib = 0;
};
inline Fields<Fit> describe(Tag<Fit>) {
  return Fields<Fit>("Fit").req("verdict", &Fit::verdict).req("weightsMib", &Fit::weights_mib);
}
// The members of `fit` appear directly in the object, with no `fit` key of their own.
struct ModelFit {
  Fit fit;
  std::uint32_t slots = 0;
};
inline Fields<ModelFit> describe(Tag<ModelFit>) {
  // `flatten` comes first, so the embedded members are written before `slots`.
  return Fields<ModelFit>("ModelFit").flatten(&ModelFit::fit).req("slots", &ModelFit::slots);
}
// `others` collects the members that no other call claims, which keeps unknown ones through a read
// and a write.
struct Grants {
  std::vector<std::string> http;
  std::map<std::string, Value> others;
};
inline Fields<Grants> describe(Tag<Grants>) {
  return Fields<Grants>("Grants").def("http", &Grants::http, omit_empty).flatten(&Grants::others);
}

TEST(Flatten, EmbeddedFieldsAndKeptMembers) {
  const ModelFit m{{"fits", 100}, 2};
  EXPECT_EQ(*write_compact(m), R"({"verdict":"fits","weightsMib":100,"slots":2})");
  // `slots` comes before the embedded members here: in an object, their order doesn't matter.
  const ModelFit back = *read<ModelFit>(R"({"slots":3,"verdict":"no","weightsMib":7})");
  EXPECT_EQ(back.fit.weights_mib, 7u);
  // A record with a flattened part has no array form, so even an array with the right number of
  // elements is refused as a wrong type.
  EXPECT_EQ(value_error<ModelFit>(R"(["no",7,3])"), "invalid type: sequence, expected struct ModelFit");

  const Grants g = *read<Grants>(R"({"zeta":[1],"http":["a"],"alpha":{"x":null}})");
  // `zeta` and `alpha` are kept; `http` isn't counted, as it has a member of its own.
  EXPECT_EQ(g.others.size(), 2u);
  // The kept members follow `http` in the map's sorted order, so `alpha` now stands before `zeta`.
  EXPECT_EQ(*write_compact(g), R"({"http":["a"],"alpha":{"x":null},"zeta":[1]})");
}

// ---- other containers and custom member types ----

struct Hex {
  std::string bytes;
};

}  // namespace

// The specialization stands outside the unnamed namespace because it has to be declared in a
// namespace that encloses the template. It must also come before the first use of the codec for
// `Hex`, which is in the tests below.
template <>
struct Custom<Hex> {
  using As = std::string;
  static Result<void> write(const Hex& h, Sink& out) {
    std::string text;
    // The bytes are taken as unsigned so that the shift gives an index from 0 to 15. 0xff gives 15
    // twice, "ff"; as a negative `char` it would index in front of the table.
    for (const unsigned char c : h.bytes) {
      // The high half goes first, so 0x01 becomes "01", with its leading zero kept.
      text += "0123456789abcdef"[c >> 4];
      text += "0123456789abcdef"[c & 15];
    }
    out.string(text);
    return {};
  }
  static Result<Hex> read(const Content& in) {
    // The kind is checked before the string is touched, and `invalid_type` describes what was
    // found, so the message matches those of the built-in types.
    if (in.kind != Content::Kind::string) return fail(invalid_type(in, "a hex string"));
    // Two digits make a byte. The message has no position here; on the text road the reader adds
    // it, as the test below shows.
    if (in.string.size() % 2 != 0) return fail("odd number of hex digits");
    Hex h;
    // The length is even by now, so each step has a full pair: "0aff" gives 0a and then ff.
    for (std::size_t i = 0; i < in.string.size(); i += 2)
      h.bytes += static_cast<char>(std::stoi(in.string.substr(i, 2), nullptr, 16));
    return h;
  }
};

namespace {

struct Resume {
  std::set<std::uint64_t> done;
  Hex digest;
  std::unordered_map<std::string, std::uint32_t> cache;
};
inline Fields<Resume> describe(Tag<Resume>) {
  return Fields<Resume>("Resume")
      .req("done", &Resume::done)
      .req("digest", &Resume::digest)
      .def("cache", &Resume::cache);
}

TEST(Codec, SetsHashMapsAndCustomTypes) {
  // The set is given as 3, 1 and is written sorted. The digest holds a small byte and a byte above
  // 127, the two cases where the hex writer could go wrong.
  Resume r{{3, 1}, {"\x01\xff"}, {}};
  EXPECT_EQ(*write_compact(r), R"({"done":[1,3],"digest":"01ff","cache":{}})");
  // The repeated 4 is merged without an error. The hash map has one entry, so its unspecified
  // order can't affect the test.
  const Resume back = *read<Resume>(R"({"done":[4,0,4],"digest":"0aff","cache":{"k":7}})");
  EXPECT_EQ(back.done, (std::set<std::uint64_t>{0, 4}));
  EXPECT_EQ(back.digest.bytes, "\x0a\xff");
  EXPECT_EQ(back.cache.at("k"), 7u);
  // The position is the end of the string that the custom reader refused, byte 25, not the end of
  // the object.
  EXPECT_EQ(text_error<Resume>(R"({"done":[],"digest":"abc"})"), "odd number of hex digits at line 1 column 25");
  EXPECT_EQ(value_error<Resume>(R"({"done":[],"digest":1})"), "invalid type: integer `1`, expected a hex string");
}

}  // namespace
}  // namespace zqv::json
