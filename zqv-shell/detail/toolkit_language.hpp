#pragma once
// The language of the toolkit's own words (the file chooser's buttons, places
// and columns, a text field's menu, the web view's context menu): the page's
// interface language rather than the process locale's. GTK and WebKit look
// their words up through gettext, which takes the language from LANGUAGE on
// every lookup, so the process's LANGUAGE follows the page. The programs the
// app starts keep the LANGUAGE it was started with (proc::keep_for_children).

#include <string>
#include <string_view>

namespace zqv::shell {

// gettext's name for an interface language tag: "zh-Hans" is "zh_CN",
// "zh-Hant" "zh_TW"; another tag its first subtag ("ko", "ja", "en").
std::string gettext_language(std::string_view tag);

// Puts LANGUAGE into the environment when it isn't there, so that later
// changes replace its value in place and never move the environment while
// other threads read it; children keep its value from before. Before the
// app starts other threads.
void reserve_toolkit_language();

// The toolkit's words in `tag` from the next lookup on. gettext ignores
// LANGUAGE under the plain "C" locale, so that one becomes "C.UTF-8" for
// messages. Main thread.
void set_toolkit_language(std::string_view tag);

}  // namespace zqv::shell
