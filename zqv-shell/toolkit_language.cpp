#include "zqv-shell/detail/toolkit_language.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "zqv-core/proc/inherited.hpp"

// glibc's count of catalog changes: a lookup made after it moves doesn't take
// an answer cached under the language before.
extern "C" int _nl_msg_cat_cntr;

namespace zqv::shell {

std::string gettext_language(std::string_view tag) {
  if (tag == "zh-Hans") return "zh_CN";
  if (tag == "zh-Hant") return "zh_TW";
  return std::string(tag.substr(0, tag.find('-')));
}

void reserve_toolkit_language() {
  proc::keep_for_children("LANGUAGE");
  ::setenv("LANGUAGE", "", 0);
}

void set_toolkit_language(std::string_view tag) {
  const std::string language = gettext_language(tag);
  if (language.empty()) return;
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0))
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", language.c_str(), 1);
  ++_nl_msg_cat_cntr;
}

}  // namespace zqv::shell
