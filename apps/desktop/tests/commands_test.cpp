#include "apps/desktop/detail/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "zqv-core/async/runtime.hpp"

namespace zqv::desktop {
namespace {

class Registry : public ::testing::Test {
 protected:
  Registry() {
    registry.add_inline("reveal_path", [](const CommandArgs& args) {
      ZQV_ARG(const std::string path, args, args.text("path"), "path");
      return CommandReply::value("\"" + path + "\"");
    });
    registry.add_inline("mail_call", [](const CommandArgs& args) {
      ZQV_ARG(const std::string method, args, args.text("method"), "method");
      return CommandReply::value(args.optional("params") ? "\"params\"" : "\"none\"");
    });
    registry.add_task("take_dropped_file", [](CommandArgs args) -> async::Task<CommandReply> {
      auto path = args.text("path");
      if (!path) co_return CommandReply::error_text("no path");
      if (*path == "throw") throw std::runtime_error("worker failed");
      co_return CommandReply::bytes(*path);
    });
  }

  // Calls a command and waits for its one reply; nothing when it is unhandled.
  std::optional<shell::Reply::Outcome> call(std::string name, std::string args_json) {
    std::promise<shell::Reply::Outcome> answered;
    auto answer = answered.get_future();
    shell::Reply reply([&answered](shell::Reply::Outcome outcome) { answered.set_value(std::move(outcome)); });
    if (!registry.handle(shell::CommandCall{"main", std::move(name), std::move(args_json)}, reply)) {
      return std::nullopt;
    }
    return answer.get();
  }

  async::Runtime runtime;
  CommandRegistry registry{runtime.executor()};
};

TEST_F(Registry, NamesMatchExactly) {
  const auto done = call("reveal_path", R"({"path":"/tmp"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, shell::Reply::Kind::value);
  EXPECT_EQ(done->body, "\"/tmp\"");
  for (const char* other : {"Reveal_path", "reveal_path ", "reveal", "quit_app"}) {
    std::promise<void> unused;
    shell::Reply reply([](shell::Reply::Outcome) {});
    EXPECT_FALSE(registry.handle(shell::CommandCall{"main", other, "{}"}, reply)) << other;
    EXPECT_FALSE(reply.answered()) << other;
    reply.ok("null");  // answer it ourselves so it isn't dropped
  }
}

TEST_F(Registry, ArgumentsAreCheckedBeforeTheBodyRuns) {
  auto missing = call("reveal_path", "{}");
  EXPECT_EQ(missing->kind, shell::Reply::Kind::error);
  EXPECT_EQ(missing->body, "\"invalid args `path` for command `reveal_path`: missing required key path\"");
  auto wrong_type = call("reveal_path", R"({"path":7})");
  EXPECT_EQ(wrong_type->kind, shell::Reply::Kind::error);
  EXPECT_NE(wrong_type->body.find("expected a string"), std::string::npos);
  EXPECT_EQ(call("reveal_path", "[1]")->kind, shell::Reply::Kind::error);
  // Optional parameters read as absent when missing or null.
  EXPECT_EQ(call("mail_call", R"({"method":"list"})")->body, "\"none\"");
  EXPECT_EQ(call("mail_call", R"({"method":"list","params":null})")->body, "\"none\"");
  EXPECT_EQ(call("mail_call", R"({"method":"list","params":{}})")->body, "\"params\"");
  EXPECT_EQ(call("mail_call", R"({"params":{}})")->kind, shell::Reply::Kind::error);
}

TEST_F(Registry, TaskCommandsReplyWhenTheyEnd) {
  const auto bytes = call("take_dropped_file", R"({"path":"raw"})");
  EXPECT_EQ(bytes->kind, shell::Reply::Kind::bytes);
  EXPECT_EQ(bytes->body, "raw");
  const auto failed = call("take_dropped_file", R"({"path":"throw"})");
  EXPECT_EQ(failed->kind, shell::Reply::Kind::error);
  EXPECT_EQ(failed->body, "\"worker failed\"");
}

TEST(RegistryDeath, RegisteringANameTwiceOrAnUndeclaredOneIsFatal) {
  async::Runtime runtime;
  CommandRegistry registry(runtime.executor());
  registry.add_inline("quit_app", [](const CommandArgs&) { return CommandReply::null(); });
  EXPECT_DEATH(registry.add_inline("quit_app", [](const CommandArgs&) { return CommandReply::null(); }),
               "command registered twice: quit_app");
  EXPECT_DEATH(registry.add_inline("quit_ap", [](const CommandArgs&) { return CommandReply::null(); }),
               "command not declared in the command list: quit_ap");
}

}  // namespace
}  // namespace zqv::desktop
