// The worked example of record.hpp, kept compiling and behaving as documented.
#include <gtest/gtest.h>

#include "zqv-core/json/record.hpp"

namespace example {

namespace json = zqv::json;

struct Limits {
  std::uint32_t slots = 4;
  std::vector<std::string> only;
};
inline json::Fields<Limits> describe(json::Tag<Limits>) {
  // `only` is left out of the output while it is empty; `slots` is written even at its default.
  return json::Fields<Limits>("Limits").def("slots", &Limits::slots).def("only", &Limits::only, json::omit_empty);
}

struct Job {
  std::string id;
  std::optional<std::string> note;
  std::optional<std::uint64_t> size;
  std::uint32_t retries = 3;
  // The initial 0 isn't what an absent member gives: the description passes its own default, so
  // reading yields 8. `retries` has none there and falls back on its initial 3.
  std::uint64_t threads = 0;
  std::filesystem::path target;
  Limits limits;
};
inline json::Fields<Job> describe(json::Tag<Job>) {
  return json::Fields<Job>("Job")
      .req("id", &Job::id)
      .opt("note", &Job::note)
      .opt("size", &Job::size, json::omit_none)
      .def("retries", &Job::retries)
      .def("threads", &Job::threads, 8, json::as_usize)
      .req("target", &Job::target)
      .flatten(&Job::limits);
}

enum class Security { tls, starttls };
inline json::Names<Security> describe(json::Tag<Security>) { return {"tls", "starttls"}; }

struct Stdio {
  std::string command;
  std::vector<std::string> args;
};
struct Http {
  std::string url;
};
// Has no description, as it has no members: its tag alone is read and written.
struct Off {};
inline json::Fields<Stdio> describe(json::Tag<Stdio>) {
  return json::Fields<Stdio>("Stdio").req("command", &Stdio::command).req("args", &Stdio::args);
}
inline json::Fields<Http> describe(json::Tag<Http>) { return json::Fields<Http>("Http").req("url", &Http::url); }
using Transport = std::variant<Stdio, Http, Off>;
inline json::Tagged<Transport> describe(json::Tag<Transport>) {
  return json::Tagged<Transport>("Transport", "kind").variant<Stdio>("stdio").variant<Http>("http").variant<Off>("off");
}

TEST(RecordExample, ReadsAndWritesOnEveryRoad) {
  // `only` sits beside `id` in the text although it belongs to `limits`, since the record is
  // flattened.
  auto job = json::read<Job>(R"({"id":"a","target":"/tmp/x","only":["t"],"threads":2})");
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ(job->id, "a");
  EXPECT_FALSE(job->note);
  EXPECT_EQ(job->retries, 3u);
  EXPECT_EQ(job->threads, 2u);
  EXPECT_EQ(job->limits.slots, 4u);
  EXPECT_EQ(job->limits.only, std::vector<std::string>{"t"});

  // Writing text directly follows the order of the description. `note` shows as null while the
  // empty `size`, marked `omit_none`, is missing.
  EXPECT_EQ(*json::write_compact(*job),
            R"({"id":"a","note":null,"retries":3,"threads":2,"target":"/tmp/x","slots":4,"only":["t"]})");
  // Through a `Value` the same members come out sorted by name, flattened ones mixed in with the
  // rest.
  EXPECT_EQ(json::to_compact(*json::to_value(*job)),
            R"({"id":"a","note":null,"only":["t"],"retries":3,"slots":4,"target":"/tmp/x","threads":2})");

  auto defaults = json::read<Job>(R"({"id":"a","target":"t"})");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->threads, 8u);

  auto bad = json::from_value<Job>(*json::parse(R"({"id":"a","target":"t","threads":-1})"));
  // `as_usize` changes the type word in the message; the member itself is a `std::uint64_t`.
  EXPECT_EQ(bad.error().message(), "invalid value: integer `-1`, expected usize");

  // The tag may follow the members it decides about.
  auto t = json::read<Transport>(R"({"url":"u","kind":"http"})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(std::get<Http>(*t).url, "u");
  EXPECT_EQ(*json::write_compact(*t), R"({"kind":"http","url":"u"})");
  EXPECT_EQ(*json::write_compact(Transport(Off{})), R"({"kind":"off"})");
  EXPECT_EQ(json::from_value<Security>("TLS").error().message(), "unknown variant `TLS`, expected `tls` or `starttls`");
}

}  // namespace example
