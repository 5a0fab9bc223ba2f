#include <gtest/gtest.h>

#include <stdexcept>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/dispatch/listing.hpp"
#include "zqv-core/dispatch/table.hpp"

namespace zqv::dispatch {
namespace {

// A surface's context with one part a handler asks for by type.
struct Counter {
  int count = 0;
};
struct Shop {
  Counter counter;
  std::string name = "shop";
};
Counter& part(Shop& shop, std::type_identity<Counter>) { return shop.counter; }

std::string outcome(Reply reply) {
  if (!reply) return Problem::from_error(reply.error()).text();
  return std::move(*reply).take_body();
}

class Surface : public ::testing::Test {
 protected:
  std::string call(std::string_view name, std::string_view params_json = "{}", bool page = false) {
    const Table<Shop>::Entry* entry = page ? table.find_for_page(name) : table.find(name);
    if (!entry) return "(none)";
    const json::Value params = *json::parse(params_json);
    const Call c(params, entry->about(), &pool);
    if (entry->mode() == Mode::at_once) return outcome(entry->answer_at_once(shop, c));
    return outcome(async::block_on(io, entry->run(shop, c)));
  }

  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  Shop shop;
  Table<Shop> table{"shop_call"};
};

Result<std::int64_t> count(const Call& call, Counter& counter) {
  ZQV_TRY(std::optional<std::int64_t> by, call.params.optional<std::int64_t>("by"));
  counter.count += int(by.value_or(1));
  return std::int64_t{counter.count};
}

struct Named {
  std::string name;
};
json::Fields<Named> describe(json::Tag<Named>) { return json::Fields<Named>("Named").req("name", &Named::name); }

Result<Named> named(const Call& call, Shop& shop) {
  ZQV_TRY(std::string_view name, call.params.required<std::string_view>("name"));
  shop.name = std::string(name);
  return Named{shop.name};
}

async::Task<Reply> later(const Call& call, Shop&) {
  Result<bool> loud = call.params.required<bool>("loud");
  if (!loud) co_return fail(std::move(loud).error());
  if (*loud) throw std::runtime_error("too loud");
  co_return Answer::written(R"({"b":1,"a":2})");
}

TEST_F(Surface, HandlersGetTheirPartsAndAnswerInEveryMode) {
  table.add("count", at_once(count), {.params = {param::integer("by").optional()}})
      .add("name", blocking(named), {.params = {param::name("name")}})
      .add("later", awaiting(later),
           {.params = {param::boolean("loud")}, .reply = returns_by_method, .app_only = "for the app's own use"})
      .add("bytes", at_once([](Shop&, const Call&) -> Reply { return Answer::bytes("raw"); }),
           {.reply = returns_bytes});
  EXPECT_EQ(call("count"), "1");
  EXPECT_EQ(call("count", R"({"by":null})"), "2") << "null is absent";
  EXPECT_EQ(call("count", R"({"by":5})"), "7");
  EXPECT_EQ(shop.counter.count, 7);
  EXPECT_EQ(call("name", R"({"name":"corner"})"), R"({"name":"corner"})");
  EXPECT_EQ(shop.name, "corner");
  EXPECT_EQ(call("later", R"({"loud":false})"), R"({"b":1,"a":2})") << "written text keeps its key order";
  EXPECT_EQ(call("later", R"({"loud":true})"), "internal: too loud") << "an escaping exception is a problem";
  EXPECT_EQ(call("bytes"), "raw");
  EXPECT_EQ(call("later", R"({"loud":false})", true), "(none)") << "the page doesn't reach an app-only entry";
  EXPECT_EQ(call("name", R"({"name":"page"})", true), R"({"name":"page"})");
  EXPECT_EQ(call("Count"), "(none)");
}

TEST_F(Surface, ParametersAreReadAsDeclared) {
  table.add("name", blocking(named), {.params = {param::name("name")}})
      .add("count", at_once(count), {.params = {param::name("by")}})
      .add("undeclared", at_once(count));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "badRequest: missing parameter 'name'"},
      {R"({"name":null})", "badRequest: missing parameter 'name'"},
      {R"({"name":7})", "badRequest: parameter 'name': invalid type: integer `7`, expected a string"},
      {R"(["corner"])", "badRequest: missing parameter 'name'"},
      {R"("corner")", "badRequest: missing parameter 'name'"},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(call("name", params), expected) << params;
  // A read the entry doesn't declare, or of another kind, is the entry's fault.
  EXPECT_EQ(call("undeclared"), "internal: parameter 'by' isn't declared");
  EXPECT_EQ(call("count", R"({"by":"1"})"), "internal: parameter 'by' is declared as string but read as integer");
}

struct Pair {
  std::int64_t left = 0;
  std::int64_t right = 0;
};
json::Fields<Pair> describe(json::Tag<Pair>) {
  return json::Fields<Pair>("Pair").req("left", &Pair::left).req("right", &Pair::right);
}

using Two = std::pair<std::int64_t, std::int64_t>;

Result<Two> sized(const Call& call, Shop&) {
  ZQV_TRY(std::int64_t size, call.params.required<std::int64_t>("size"));
  ZQV_TRY(Pair pair, call.params.required<Pair>("pair"));
  return Two{size, pair.left};
}

Result<Two> whole_pair(const Call& call, Shop&) {
  ZQV_TRY(Pair pair, call.params.whole<Pair>());
  return Two{pair.left, pair.right};
}

Result<std::pair<std::optional<bool>, std::optional<std::string>>> switches(const Call& call, Shop&) {
  ZQV_TRY(std::optional<bool> on, call.params.loose_boolean("on"));
  ZQV_TRY(std::optional<std::string> label, call.params.loose_text("label"));
  return std::pair(on, label);
}

// A surface with texts of its own gives them per parameter or per entry;
// the readers stay the same.
TEST_F(Surface, RefusalsInTheSurfacesOwnWords) {
  table
      .add("sized", at_once(sized),
           {.params =
                {param::integer("size").missing_as("'size' is missing"),
                 param::object<Pair>("pair", R"({"left":1,"right":2})").unreadable_as("the pair can't be read: ")}})
      .add(
          "whole", at_once(whole_pair),
          {.params = {param::integer("left"), param::integer("right")}, .whole_unreadable = "the pair can't be read: "})
      .add("switches", at_once(switches),
           {.params = {param::boolean("on").optional(), param::name("label").optional()}});
  const std::pair<std::string_view, std::string_view> sized_cases[] = {
      {"{}", "badRequest: 'size' is missing"},
      {R"({"size":"3"})", "badRequest: 'size' is missing"},
      {R"({"size":1.5})", "badRequest: 'size' is missing"},
      {"[3]", "badRequest: 'size' is missing"},
      // Absent is read as null, in the reader's words.
      {R"({"size":3})", "badRequest: the pair can't be read: invalid type: null, expected an object"},
      {R"({"size":3,"pair":{"left":1}})", "badRequest: the pair can't be read: missing field `right`"},
      // The reader's reason in the page's words: the field by its key, no type of the app's.
      {R"({"size":3,"pair":"left"})",
       "badRequest: the pair can't be read: invalid type: string \"left\", expected an object"},
      {R"({"size":3,"pair":{"left":"1","right":2}})",
       "badRequest: the pair can't be read: field `left`: invalid type: string \"1\", expected i64"},
      {R"({"size":3,"pair":{"left":1,"right":2}})", "[3,1]"},
  };
  for (const auto& [params, expected] : sized_cases) EXPECT_EQ(call("sized", params), expected) << params;
  EXPECT_EQ(call("whole", R"({"left":1,"right":2,"other":true})"), "[1,2]");
  EXPECT_EQ(call("whole", R"({"left":1})"), "badRequest: the pair can't be read: missing field `right`");
  // Loose readers take a value of their kind and pass over any other.
  EXPECT_EQ(call("switches", R"({"on":false,"label":""})"), R"([false,""])");
  EXPECT_EQ(call("switches", R"({"on":"no","label":5})"), "[null,null]");
}

TEST(Listing, ListsEveryEntryWithItsParametersAndRefusesBadExamples) {
  Table<Shop> table("shop_call");
  table.add("count", at_once(count), {.params = {param::integer("by").optional().like("3")}})
      .add("later", awaiting(later),
           {.params = {param::boolean("loud")}, .reply = returns_by_method, .app_only = "for the app's own use"});
  Listing listing;
  ASSERT_TRUE(listing.add(table));
  ASSERT_TRUE(listing.add(Event<void>{"shop://opened"}));
  listing.add_constant("SHOP_LIMIT", 3);
  const json::Value value = listing.value();
  ASSERT_EQ(value["surfaces"].size(), 1u);
  EXPECT_EQ(value["surfaces"][0]["name"], "shop_call");
  const json::Value& entries = value["surfaces"][0]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(json::to_compact(entries[0]),
            R"({"example":{"by":3},"name":"count","params":[{"example":3,"name":"by","required":false,)"
            R"("shape":"integer","type":"integer"}],"reachable":true,"reply":"integer","runs":"atOnce","withinS":10})");
  EXPECT_EQ(entries[1]["reachable"], false);
  EXPECT_EQ(entries[1]["appOnly"], "for the app's own use");
  EXPECT_EQ(json::to_compact(value["events"]), R"([{"name":"shop://opened","payload":"null","to":"every window"}])");
  EXPECT_EQ(value["constants"]["SHOP_LIMIT"], 3);

  EXPECT_FALSE(listing.add(table)) << "a surface lists a name once";
  EXPECT_FALSE(listing.add(Event<std::string>{"shop://opened"}));
  Table<Shop> wrong("other_call");
  wrong.add("count", at_once(count), {.params = {param::integer("by").like(R"("three")")}});
  Result<void> refused = Listing().add(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            R"(the example of 'count' parameter 'by' isn't JSON of its kind (integer): "three")");
}

// Records as a page would meet them: nested, optional, left out, flattened,
// tagged, a choice of names, a map and a pair.
enum class Size { small, large };
json::Names<Size> describe(json::Tag<Size>) { return {"small", "large"}; }
struct Base {
  std::string id;
};
json::Fields<Base> describe(json::Tag<Base>) { return json::Fields<Base>("Base").req("id", &Base::id); }
struct Note {
  Base base;
  std::optional<std::string> text;
  std::optional<std::int64_t> pages;
  std::vector<Pair> pairs;
  Size size = Size::small;
  std::map<std::string, bool> seen;
  std::pair<std::uint64_t, std::uint64_t> span;
};
json::Fields<Note> describe(json::Tag<Note>) {
  return json::Fields<Note>("Note")
      .flatten(&Note::base)
      .opt("text", &Note::text)
      .opt("pages", &Note::pages, json::omit_none)
      .def("pairs", &Note::pairs, json::omit_empty)
      .def("size", &Note::size)
      .def("seen", &Note::seen)
      .def("span", &Note::span);
}
struct Empty {};
struct Full {
  Note note;
};
json::Fields<Full> describe(json::Tag<Full>) { return json::Fields<Full>("Full").req("note", &Full::note); }
using Either = std::variant<Empty, Full>;
json::Tagged<Either> describe(json::Tag<Either>) {
  return json::Tagged<Either>("Either", "kind").variant<Empty>("empty").variant<Full>("full");
}
// Another record by a name already taken, and one without a name.
namespace other {
struct Pair {
  bool on = false;
};
json::Fields<Pair> describe(json::Tag<Pair>) { return json::Fields<Pair>("Pair").req("on", &Pair::on); }
struct Nameless {
  bool on = false;
};
json::Fields<Nameless> describe(json::Tag<Nameless>) { return json::Fields<Nameless>().req("on", &Nameless::on); }
// A tagged enum whose variant's fields are a record named as one of the tables' records.
using Pick = std::variant<Pair, Empty>;
json::Tagged<Pick> describe(json::Tag<Pick>) {
  return json::Tagged<Pick>("Pick", "kind").variant<Pair>("pair").variant<Empty>("none");
}
}  // namespace other

// A handler that answers a T.
template <class T = void>
Result<T> nothing(const Call&) {
  if constexpr (std::is_void_v<T>) return {};
  else return T{};
}

Reply raw(const Call&) { return Answer::bytes(""); }

TEST(Listing, ListsTheRecordsItsTypesName) {
  Table<Shop> table("shop_call");
  table
      .add("note", at_once(nothing<std::optional<Either>>),
           {.params = {param::object<Note>("note", R"({"id":"n","text":null})"),
                       param::choice<Size>("size", R"("large")"),
                       param::list<std::string>("tags").holding(TextKind::name).optional()}})
      .add("notes", at_once(nothing<std::map<std::string, std::vector<Note>>>))
      .add("raw", at_once(raw), {.reply = returns_bytes});
  Listing listing;
  ASSERT_TRUE(listing.add(table));
  const json::Value value = listing.value();
  const json::Value& entries = value["surfaces"][0]["entries"];
  EXPECT_EQ(json::to_compact(entries[0]["params"][0]["shape"]), R"({"record":"Note"})");
  EXPECT_EQ(json::to_compact(entries[0]["params"][1]["shape"]), R"({"choice":["small","large"]})");
  EXPECT_EQ(json::to_compact(entries[0]["params"][2]["shape"]), R"({"list":"string"})");
  EXPECT_EQ(json::to_compact(entries[0]["params"][2]["text"]), R"({"kind":"name","maxBytes":1024,"nul":false})");
  EXPECT_EQ(json::to_compact(entries[0]["reply"]), R"({"optional":{"record":"Either"}})");
  // A map's keys are names, and it holds a bounded number of members.
  const auto map = [](std::string_view element) {
    return R"({"keys":{"kind":"name","maxBytes":1024,"nul":false},"map":)" + std::string(element) +
           R"(,"maxMembers":1024})";
  };
  EXPECT_EQ(json::to_compact(entries[1]["reply"]), map(R"({"list":{"record":"Note"}})"));
  EXPECT_EQ(entries[2]["reply"], "bytes");

  const json::Value& records = value["records"];
  EXPECT_EQ(json::to_compact(records["Note"]),
            R"({"extends":["Base"],"fields":[)"
            R"({"key":"text","presence":"optional","type":{"optional":"string"}},)"
            R"({"key":"pages","omitted":"whenNone","presence":"optional","type":{"optional":"integer"}},)"
            R"({"key":"pairs","omitted":"whenEmpty","presence":"defaulted","type":{"list":{"record":"Pair"}}},)"
            R"({"key":"size","presence":"defaulted","type":{"choice":["small","large"]}},)"
            R"({"key":"seen","presence":"defaulted","type":)" +
                map(R"("boolean")") +
                "},"
                R"({"key":"span","presence":"defaulted","type":{"pair":["integer","integer"]}}]})");
  EXPECT_EQ(json::to_compact(records["Base"]), R"({"fields":[{"key":"id","presence":"required","type":"string"}]})");
  EXPECT_EQ(json::to_compact(records["Either"]),
            R"({"tag":"kind","variants":[{"fields":[],"name":"empty"},)"
            R"({"fields":[{"key":"note","presence":"required","type":{"record":"Note"}}],"name":"full"}]})");
  EXPECT_TRUE(records.contains("Pair"));
  EXPECT_FALSE(records.contains("Full")) << "a variant's fields are the variant's";
}

TEST(Listing, AVariantNamesItsRecordOnlyWhenThatRecordIsListed) {
  Table<Shop> table("shop_call");
  table.add("either", at_once(nothing<Either>))
      .add("full", at_once(nothing<Full>))
      .add("pick", at_once(nothing<other::Pick>), {.params = {param::object<Pair>("pair", R"({"left":1,"right":2})")}});
  Listing listing;
  ASSERT_TRUE(listing.add(table));
  const json::Value records = listing.value()["records"];
  EXPECT_EQ(records["Either"]["variants"][1]["record"], "Full");
  EXPECT_FALSE(records["Either"]["variants"][0].contains("record")) << "a variant without fields has no record";
  EXPECT_FALSE(records["Pick"]["variants"][0].contains("record")) << "the listed Pair is another record";
}

TEST(Listing, ListsAnEventsPayloadAndAnEntrysRefusalAsTypes) {
  Table<Shop> table("shop_call");
  table.add("take", at_once(raw), {.reply = returns_bytes, .refusal = type_ref<Size>()});
  Listing listing;
  ASSERT_TRUE(listing.add(table));
  ASSERT_TRUE(listing.add(Event<std::optional<Either>>{"shop://either", "main"}));
  ASSERT_TRUE(listing.add(Event<std::string>{"shop://said", kEveryWindow, "nobody listens yet"}));
  const json::Value value = listing.value();
  EXPECT_EQ(json::to_compact(value["surfaces"][0]["entries"][0]["refusal"]), R"({"choice":["small","large"]})");
  EXPECT_EQ(json::to_compact(value["events"]),
            R"([{"name":"shop://either","payload":{"optional":{"record":"Either"}},"to":"main"},)"
            R"({"kept":"nobody listens yet","name":"shop://said","payload":"string","to":"every window"}])");
  // The payload's records are listed with the tables' records.
  EXPECT_TRUE(value["records"].contains("Either"));
  EXPECT_TRUE(value["records"].contains("Note"));

  Table<Shop> wrong("other_call");
  wrong.add("take", at_once(nothing<>), {.refusal = type_ref<Pair>()});
  Result<void> refused = Listing().add(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "'take' refuses with something other than a choice of names");
}

// Why the listing refuses an entry "x" whose handler answers a T.
template <class T = void>
std::string refusal(About about) {
  Table<Shop> table("shop_call");
  table.add("x", at_once(nothing<T>), std::move(about));
  Result<void> added = Listing().add(table);
  return added ? std::string("(listed)") : added.error().message();
}

TEST(Listing, RefusesAnExampleOrARecordItCantList) {
  EXPECT_EQ(refusal({.params = {param::object<Pair>("pair", R"({"left":1})")}}),
            "the example of 'x' parameter 'pair' doesn't read as its type: missing field `right`");
  EXPECT_EQ(refusal({.params = {param::choice<Size>("size", R"("huge")")}}),
            "the example of 'x' parameter 'size' doesn't read as its type: unknown variant `huge`, expected `small` "
            "or `large`");
  EXPECT_EQ(refusal({.params = {param::object<Pair>("pair", "null").optional()}}), "(listed)")
      << "an optional parameter's example may be the call without it";
  EXPECT_EQ(refusal<other::Pair>({.params = {param::object<Pair>("pair", R"({"left":1,"right":2})")}}),
            "two different records are named 'Pair'");
  EXPECT_EQ(refusal<std::vector<other::Nameless>>({}), "a record without a name crosses the boundary (fields: on)");
  EXPECT_EQ(refusal({.params = {param::list<std::string>("tags")}}), "'x' parameter 'tags' doesn't say what it holds");
}

// What each text holds bounds it before any reader takes the value, so a
// pasted megabyte or a NUL never reaches a handler, nor comes back quoted.
struct Place {
  std::string folder;
  std::string note;
  std::vector<std::string> tags;
  std::map<std::string, std::string> env;
};
json::Fields<Place> describe(json::Tag<Place>) {
  return json::Fields<Place>("Place")
      .req("folder", &Place::folder, json::holds(TextKind::path))
      .def("note", &Place::note)
      .def("tags", &Place::tags, json::holds(TextKind::id))
      .def("env", &Place::env, json::holds(TextKind::line));
}

Result<std::uint64_t> place(const Call& call, Shop&) {
  ZQV_CHECK(call.params.optional<std::string>("id"));
  ZQV_TRY(std::optional<std::string> prompt, call.params.loose_text("prompt"));
  ZQV_CHECK(call.params.optional<std::vector<std::string>>("tags"));
  ZQV_CHECK(call.params.optional<Size>("size"));
  ZQV_CHECK(call.params.optional<Place>("place"));
  return std::uint64_t{prompt ? prompt->size() : 0};
}

TEST_F(Surface, TextsAreHeldToWhatTheyHoldBeforeAnyReader) {
  table
      .add("place", at_once(place),
           {.params = {param::id("id").optional(), param::text("prompt").optional(),
                       param::list<std::string>("tags").holding(TextKind::line).optional(),
                       param::choice<Size>("size", R"("small")").optional(),
                       param::object<Place>("place", R"({"folder":"/"})").optional()}})
      .add("whole", at_once(whole_pair),
           {.params = {param::integer("left"), param::integer("right"), param::id("label").optional()}});
  const auto text = [](std::size_t bytes, char fill = 'a') { return json::to_compact(std::string(bytes, fill)); };
  const std::string nul = R"("a\u0000b")";
  const std::string long_name = "/home/" + std::string(256, 'n');
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"id":)" + text(1024) + "}", "0"},
      {R"({"id":)" + text(1025) + "}", "badRequest: parameter 'id' is longer than 1024 bytes"},
      {R"({"id":)" + nul + "}", "badRequest: parameter 'id' holds a NUL"},
      {R"({"id":"a\nb"})", "badRequest: parameter 'id' holds a control character"},
      {R"({"id":"a\u007fb"})", "badRequest: parameter 'id' holds a control character"},
      {R"({"prompt":"a\nb\tc"})", "5"},
      {R"({"prompt":)" + nul + "}", "3"},
      {R"({"prompt":)" + text(1024 * 1024 + 1) + "}", "badRequest: parameter 'prompt' is longer than 1048576 bytes"},
      {R"({"tags":["a",)" + nul + "]}", "badRequest: parameter 'tags': '[1]' holds a NUL"},
      {R"({"size":)" + text(2000) + "}", "badRequest: parameter 'size' is longer than 1024 bytes"},
      {R"({"place":{"folder":)" + json::to_compact(long_name) + "}}",
       "badRequest: parameter 'place': 'folder' has a name longer than 255 bytes"},
      {R"({"place":{"folder":)" + text(4097, '/') + "}}",
       "badRequest: parameter 'place': 'folder' is longer than 4096 bytes"},
      {R"({"place":{"folder":"/","tags":["x",)" + nul + "]}}", "badRequest: parameter 'place': 'tags[1]' holds a NUL"},
      // A member that declares nothing holds free text.
      {R"({"place":{"folder":"/","note":)" + nul + "}}", "0"},
      {R"({"place":{"folder":"/","note":)" + text(1024 * 1024 + 1) + "}}",
       "badRequest: parameter 'place': 'note' is longer than 1048576 bytes"},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(call("place", params), expected) << params.substr(0, 80);

  // Every map's keys are non-empty names, and a map holds a bounded number of members.
  const auto env = [](const json::Value& members) {
    return json::to_compact(json::Value{{"place", {{"folder", "/"}, {"env", members}}}});
  };
  json::Value most = json::Value::object();
  for (int i = 0; i < 1024; ++i) most["V" + std::to_string(i)] = "x";
  json::Value too_many = most;
  too_many["W"] = "x";
  const std::pair<std::string, std::string_view> map_cases[] = {
      {env({{std::string(1024, 'K'), "x"}}), "0"},
      {env(most), "0"},
      {env({{std::string(1024 * 1024, 'K'), "x"}}),
       "badRequest: parameter 'place': 'env' has a key that is longer than 1024 bytes"},
      {env({{std::string("K\0EY", 4), "x"}}), "badRequest: parameter 'place': 'env' has a key that holds a NUL"},
      {env({{"", "x"}}), "badRequest: parameter 'place': 'env' has an empty key"},
      {env(too_many), "badRequest: parameter 'place': 'env' has more than 1024 members"},
      {env({{"K", std::string(64 * 1024 + 1, 'v')}}),
       "badRequest: parameter 'place': 'env[0]' is longer than 65536 bytes"},
  };
  for (const auto& [params, expected] : map_cases) EXPECT_EQ(call("place", params), expected) << params.substr(0, 80);
  EXPECT_EQ(call("whole", R"({"left":1,"right":2,"label":)" + nul + "}"), "badRequest: parameter 'label' holds a NUL")
      << "a whole read holds every declared parameter to its kind";
}

TEST_F(Surface, ARecordIsReadAsTheTypeItsDeclarationNames) {
  table.add("sized", at_once(sized), {.params = {param::integer("size"), param::object<Note>("pair", "{}")}});
  EXPECT_EQ(call("sized", R"({"size":1,"pair":{"left":1,"right":2}})"),
            "internal: parameter 'pair' is read as another type than declared");
}

TEST(Table, RefusesThePageANameInTheSurfacesWords) {
  Table<Shop> mail("mail_call", {"mail method"});
  Table<Shop> runtime("runtime_call", {"runtime method", " to the UI"});
  for (Table<Shop>* table : {&mail, &runtime})
    table->add("count", at_once(count))
        .add("later", awaiting(later), {.reply = returns_by_method, .app_only = "for the app's own use"});
  const struct {
    const Table<Shop>& table;
    std::string_view name;
    std::string_view refusal;
  } cases[] = {
      {mail, "count", ""},
      {mail, "Count", "badRequest: mail method 'Count' is not available"},
      {mail, "count ", "badRequest: mail method 'count ' is not available"},
      {mail, "later", "badRequest: mail method 'later' is not available"},
      {runtime, "", "badRequest: runtime method '' is not available to the UI"},
      {runtime, "later", "badRequest: runtime method 'later' is not available to the UI"},
  };
  for (const auto& c : cases) {
    Result<const Table<Shop>::Entry*> found = c.table.page_entry(c.name);
    if (c.refusal.empty()) {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ((*found)->name(), c.name);
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(Problem::from_error(found.error()).text(), c.refusal);
    }
  }
}

// What an entry answers is its handler's answer type, also for an entry
// declared apart (which the compiler holds the handler to: the refusals of
// reply_types_check.cpp); only a handler that answers a Reply names a form.
TEST(Table, AnEntryAnswersItsHandlersType) {
  Table<Shop> table("shop_call");
  table.add("count", at_once(count))
      .add("none", at_once(nothing<>))
      .add(Declared<Named>{"name", Mode::blocking, {.params = {param::name("name")}}}, blocking(named))
      .add(Declared<Answer>{"raw", Mode::at_once, {.reply = returns_bytes}}, at_once(raw));
  Listing listing;
  ASSERT_TRUE(listing.add(table));
  const json::Value listed = listing.value();
  std::vector<std::string> replies;
  for (const json::Value& entry : listed["surfaces"][0]["entries"]) replies.push_back(json::to_compact(entry["reply"]));
  EXPECT_EQ(replies, (std::vector<std::string>{R"("integer")", R"({"record":"Named"})", R"("null")", R"("bytes")"}));
  // A declaration whose handler answers a Reply lists only with its form.
  Result<void> unnamed =
      Listing().add_entry("commands", "raw", Mode::at_once, Declared<Answer>{"raw", Mode::at_once}.about);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message(), "'raw' answers a Reply and names no form it answers");
}

TEST(TableDeath, AReplyNamedApartIsTheHandlersOwn) {
  Table<Shop> table("shop_call");
  EXPECT_DEATH(table.add("raw", at_once(raw)),
               "the entry 'raw': its handler answers a Reply, and its entry names no form");
  EXPECT_DEATH(table.add("count", at_once(count), {.reply = returns_bytes}),
               "the entry 'count': its entry declares another reply than its handler answers");
  EXPECT_DEATH(table.add(Declared<Answer>{"raw", Mode::at_once}, at_once(raw)),
               "the entry 'raw': its handler answers a Reply, and its entry names no form");
}

TEST(TableDeath, EnteringANameTwiceIsFatal) {
  Table<Shop> table("shop_call");
  table.add("count", at_once(count));
  EXPECT_DEATH(table.add("count", at_once(count)), "shop_call: entered twice: count");
}

}  // namespace
}  // namespace zqv::dispatch
