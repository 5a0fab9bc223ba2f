// A command whose handler answers another type than its declaration names
// doesn't compile. The build compiles this file as it stands; the test
// desktop_command_reply_types_refused (scripts/compile_refusals.py)
// compiles it again for each refusal named here, with ZQV_REFUSE_<name>
// defined, and holds the compiler to refusing it with the words given.
//
// refused record_for_other: the handler answers another type than its declaration says
// refused value_for_null: the handler answers another type than its declaration says
// refused reply_for_record: the handler answers another type than its declaration says

#include <vector>

#include "apps/desktop/build_info.hpp"
#include "apps/desktop/commands.hpp"
#include "apps/desktop/prefs.hpp"

namespace zqv::desktop::refused {

const Command<BuildInfo> kBuildInfo{"app_build_info", dispatch::Mode::at_once};
const Command<void> kQuit{"quit_app", dispatch::Mode::at_once};

void enter(CommandRegistry& registry) {
  const std::vector<CommandDeclaration> group{kBuildInfo, kQuit};
  CommandGroup r(registry, group);
#if defined(ZQV_REFUSE_record_for_other)
  r.add(kBuildInfo, dispatch::at_once([](const dispatch::Call&) -> Result<AppPrefs> { return AppPrefs{}; }));
#elif defined(ZQV_REFUSE_reply_for_record)
  r.add(kBuildInfo, dispatch::at_once([](const dispatch::Call&) -> dispatch::Reply { return json::Value(); }));
#else
  r.add(kBuildInfo, dispatch::at_once([](const dispatch::Call&) -> Result<BuildInfo> { return BuildInfo{}; }));
#endif
#ifdef ZQV_REFUSE_value_for_null
  r.add(kQuit, dispatch::at_once([](const dispatch::Call&) -> Result<bool> { return true; }));
#else
  r.add(kQuit, dispatch::at_once([](const dispatch::Call&) -> Result<void> { return {}; }));
#endif
}

}  // namespace zqv::desktop::refused
