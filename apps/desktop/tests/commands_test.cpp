/*
 * Drives the command registry as a page would: a name and JSON text go in, and the kind and body
 * of the one reply are compared. The fixture enters three handlers of its own under names, modes
 * and parameters the app declares, so arguments are checked against real declarations while the
 * bodies stay small. The later tests cover how outcomes turn into replies, the order of the joined
 * command list, and the aborts that meet a group whose entries and declarations disagree.
 */
#include "apps/desktop/commands.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/command_list.hpp"

#include <future>
#include <stdexcept>

#include "zqv-core/async/runtime.hpp"

namespace zqv::desktop {
namespace {

using dispatch::Call;
using dispatch::Reply;

// The app's own declaration of a command (its name, mode and parameters),
// for a handler of the test's that answers a T.
template <class T>
Command<T> declared_as(std::string_view name) {
  // The lookup is dereferenced unchecked, so the name must be one the app declares.
  const CommandDeclaration& app = *declared_command(name);
  dispatch::About about = app.about;
  // The test's handler answers its own T, so the app's description of the reply is dropped; for a
  // plain Answer it is kept.
  if constexpr (!std::is_same_v<T, dispatch::Answer>) about.reply = {};
  return {name, app.runs, std::move(about)};
}

// Members are built from the top down: the registry needs the runtime, and the group copies the
// three commands above it. The registry is also destroyed before the runtime it was given.
class Registry : public ::testing::Test {
 protected:
  Registry() {
    // One chain has to enter all three commands, because a group left with a declared command
    // unentered aborts the process. Each wrapper must also match the declared mode: at_once,
    // awaiting and blocking.
    CommandGroup(registry, group)
        .add(reveal, dispatch::at_once([](const Call& call) -> Result<std::string> {
               ZQV_TRY(const std::string path, call.params.required<std::string>("path"));
               return path;
             }))
        .add(mail, dispatch::awaiting([](const Call& call) -> async::Task<Reply> {
               // The second argument stands in for params that are missing or null, so a bare list
               // call answers "none" while an explicit {} comes back as {}.
               Result<TableCall> read = read_table_call(call, json::Value("none"));
               if (!read) co_return fail(std::move(read).error());
               co_return json::Value(read->params);
             }))
        .add(take, dispatch::blocking([](const Call& call) -> Reply {
               ZQV_TRY(const std::string path, call.params.required<std::string>("path"));
               // Gives the tests a handler that fails by exception instead of by a returned error.
               if (path == "throw") throw std::runtime_error("worker failed");
               return dispatch::Answer::bytes(path);
             }));
  }

  // Calls a command and waits for its one reply; nothing when it is unhandled.
  std::optional<shell::Reply::Outcome> call(std::string name, std::string args_json) {
    // The callback borrows this promise, and waiting on the future below keeps the frame alive
    // until the answer is in. A promise takes one value, so a second answer would throw.
    std::promise<shell::Reply::Outcome> answered;
    auto answer = answered.get_future();
    shell::Reply reply([&answered](shell::Reply::Outcome outcome) { answered.set_value(std::move(outcome)); });
    // An unhandled call leaves the reply open, so waiting for it here would block for good; return
    // before the wait.
    if (!registry.handle(shell::CommandCall{"main", std::move(name), std::move(args_json)}, reply)) {
      return std::nullopt;
    }
    return answer.get();
  }

  async::Runtime runtime;
  CommandRegistry registry{runtime, desktop_commands()};
  const Command<std::string> reveal = declared_as<std::string>("reveal_path");
  const Command<dispatch::Answer> mail = declared_as<dispatch::Answer>("mail_call");
  const Command<dispatch::Answer> take = declared_as<dispatch::Answer>("take_dropped_file");
  const std::vector<CommandDeclaration> group{reveal, mail, take};
};

TEST_F(Registry, NamesMatchExactly) {
  const auto done = call("reveal_path", R"({"path":"/tmp"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, shell::Reply::Kind::value);
  EXPECT_EQ(done->body, "\"/tmp\"");
  // Wrong case, a trailing space and a mere prefix all miss. The last name, quit_app, is one the
  // app declares, but no handler was entered for it in this fixture, so it is unhandled as well.
  for (const char* other : {"Reveal_path", "reveal_path ", "reveal", "quit_app"}) {
    shell::Reply reply([](shell::Reply::Outcome) {});
    EXPECT_FALSE(registry.handle(shell::CommandCall{"main", other, "{}"}, reply)) << other;
    EXPECT_FALSE(reply.answered()) << other;
    reply.ok("null");  // answer it ourselves so it isn't dropped
  }
}

TEST_F(Registry, ArgumentsAreCheckedBeforeTheBodyRuns) {
  // Each row is one call with the exact reply it must get. Error bodies are compared as whole JSON
  // texts, so a change to the wording or key order of a refusal shows up here.
  const struct {
    const char* command;
    const char* args;
    shell::Reply::Kind kind;
    const char* body;
  } cases[] = {
      {"reveal_path", "{}", shell::Reply::Kind::error, R"({"code":"badRequest","detail":"missing parameter 'path'"})"},
      {"reveal_path", R"({"path":null})", shell::Reply::Kind::error,
       R"({"code":"badRequest","detail":"missing parameter 'path'"})"},
      {"reveal_path", "[1]", shell::Reply::Kind::error,
       R"({"code":"badRequest","detail":"the parameters aren't a JSON object"})"},
      {"reveal_path", "not json", shell::Reply::Kind::error,
       R"({"code":"badRequest","detail":"the parameters aren't a JSON object"})"},
      // Half of a UTF-16 pair, as a page's JSON.stringify escapes it: the text is at fault, not its JSON.
      {"reveal_path", R"({"path":"/tmp/\ud800"})", shell::Reply::Kind::error,
       R"({"code":"badRequest","detail":"the parameters hold a text that isn't valid Unicode"})"},
      {"mail_call", R"({"method":"list","params":{"q":"\udc00x"}})", shell::Reply::Kind::error,
       R"({"code":"badRequest","detail":"the parameters hold a text that isn't valid Unicode"})"},
      // Optional parameters read as absent when missing or null.
      {"mail_call", R"({"method":"list"})", shell::Reply::Kind::value, "\"none\""},
      {"mail_call", R"({"method":"list","params":null})", shell::Reply::Kind::value, "\"none\""},
      {"mail_call", R"({"method":"list","params":{}})", shell::Reply::Kind::value, "{}"},
      {"mail_call", R"({"params":{}})", shell::Reply::Kind::error,
       R"({"code":"badRequest","detail":"missing parameter 'method'"})"},
      {"take_dropped_file", R"({"path":"raw"})", shell::Reply::Kind::bytes, "raw"},
  };
  for (const auto& c : cases) {
    const auto done = call(c.command, c.args);
    // Every command in the table has a handler, so even a refused call must be answered; bad
    // arguments don't make it unhandled.
    ASSERT_TRUE(done) << c.command;
    EXPECT_EQ(done->kind, c.kind) << c.command << " " << c.args;
    EXPECT_EQ(done->body, c.body) << c.command << " " << c.args;
  }
  // A wrong type is refused naming the parameter, by the one set of readers.
  const auto wrong_type = call("take_dropped_file", R"({"path":7})");
  EXPECT_EQ(wrong_type->kind, shell::Reply::Kind::error);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // parameter's name is fixed, while the reader's words after the colon are left open.
  EXPECT_EQ(wrong_type->body.rfind(R"({"code":"badRequest","detail":"parameter 'path': )", 0), 0u) << wrong_type->body;
}

TEST_F(Registry, AFailedCommandStillAnswers) {
  // The handler throws inside the blocking body. The exception has to be caught there and its text
  // sent as the detail under the code "internal"; otherwise the page would get no such answer.
  const auto failed = call("take_dropped_file", R"({"path":"throw"})");
  EXPECT_EQ(failed->kind, shell::Reply::Kind::error);
  EXPECT_EQ(failed->body, R"({"code":"internal","detail":"worker failed"})");
}

TEST(CommandOutcome, ProblemsAsRecordsOtherFailuresAsTexts) {
  // A plain failure text becomes a JSON string, quotes included, unlike the code and detail
  // objects of the refusals above.
  EXPECT_EQ(command_outcome(fail("notDropped")).body, "\"notDropped\"");
  EXPECT_EQ(command_outcome(fail("notDropped")).kind, shell::Reply::Kind::error);
  // An answer already written as JSON passes through as it stands: b stays before a, with no
  // sorting.
  EXPECT_EQ(command_outcome(dispatch::Answer::written(R"({"b":1,"a":2})")).body, R"({"b":1,"a":2})");
  EXPECT_EQ(command_outcome(json::Value(true)).body, "true");
}

TEST(CommandList, JoinsEveryGroupOnceByName) {
  const auto list = desktop_commands();
  ASSERT_FALSE(list.empty());
  // Strictly less between neighbours proves two things at once: the list is sorted, and no name
  // occurs twice. Two groups declaring the same command would give an equal pair and fail.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].name, list[i].name);
  for (std::string_view name : {"codex_send", "runtime_call", "pick_workspace", "update_state", "app_prefs_set"})
    EXPECT_TRUE(declared_command(name)) << name;
  // One letter short of runtime_call, so the lookup takes whole names only.
  EXPECT_FALSE(declared_command("runtime_cal"));
}

TEST(RegistryDeath, AGroupEntersEachOfItsCommandsOnceInItsMode) {
  async::Runtime runtime;
  // EXPECT_DEATH runs its statement in a child process, so entries made inside one don't reach
  // this registry. It is still empty when quit_app is first entered for real, further down.
  CommandRegistry registry(runtime, desktop_commands());
  auto nothing = [](const Call&) -> Result<void> { return {}; };
  const Command<void> quit = declared_as<void>("quit_app");
  const Command<void> state = declared_as<void>("update_state");
  const std::vector<CommandDeclaration> app{quit, state};
  // The group declares two commands and gets one, so the missing update_state is reported once the
  // chain ends.
  EXPECT_DEATH(CommandGroup(registry, app).add(quit, dispatch::at_once(nothing)),
               "a command declared with no handler entered: update_state");
  // Built by hand, because declared_as would dereference a failed lookup for a name the app
  // doesn't declare.
  EXPECT_DEATH(
      CommandGroup(registry, app).add(Command<void>{"quit_ap", dispatch::Mode::at_once}, dispatch::at_once(nothing)),
      "a command its group doesn't declare: quit_ap");
  // The wrong mode is reported at the add itself, before the still missing quit_app can be.
  EXPECT_DEATH(CommandGroup(registry, app).add(state, dispatch::blocking(nothing)),
               "a command entered in another mode than declared: update_state");
  const std::vector<CommandDeclaration> unlisted{{"not_listed", dispatch::Mode::at_once, {}}};
  // No add is needed here: constructing the group is enough to check its names against the list.
  EXPECT_DEATH(CommandGroup(registry, unlisted), "a command the command list doesn't join: not_listed");
  // Declares quit_app alone, so that a single add completes the group.
  const std::vector<CommandDeclaration> one{quit};
  CommandGroup(registry, one).add(quit, dispatch::at_once(nothing));
  // The line above entered quit_app in this process, and the child starts with that state, so a
  // fresh group entering it again is the second entry.
  EXPECT_DEATH(CommandGroup(registry, one).add(quit, dispatch::at_once(nothing)), "commands: entered twice: quit_app");
}

TEST(RegistryDeath, AGroupDeclaresOnlyWhatTheRegistryWasHanded) {
  // The registry holds the groups against the list it was given, not
  // against the app's whole list.
  async::Runtime runtime;
  const Command<void> quit = declared_as<void>("quit_app");
  const std::vector<CommandDeclaration> listed{quit};
  CommandRegistry registry(runtime, listed);
  auto nothing = [](const Call&) -> Result<void> { return {}; };
  CommandGroup(registry, listed).add(quit, dispatch::at_once(nothing));
  // declared_as finds update_state, so the app does declare it; it is refused only because this
  // registry's list holds quit_app alone.
  const std::vector<CommandDeclaration> other{declared_as<void>("update_state")};
  EXPECT_DEATH(CommandGroup(registry, other), "a command the command list doesn't join: update_state");
}

}  // namespace
}  // namespace zqv::desktop
