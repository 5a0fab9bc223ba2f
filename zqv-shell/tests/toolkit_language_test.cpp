// The toolkit's own words follow the page's language, whatever the process
// locale: read here from GTK's installed catalog, as its dialogs read them.

#include "zqv-shell/detail/toolkit_language.hpp"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <string>

namespace zqv::shell {
namespace {

std::string gtk_word(const char* english) {
  bind_textdomain_codeset("gtk30", "UTF-8");  // as GTK binds its own domain
  return dgettext("gtk30", english);
}

TEST(ToolkitLanguage, GtksWordsFollowThePagesLanguageEvenUnderTheCLocale) {
  std::setlocale(LC_ALL, "C");
  reserve_toolkit_language();
  const struct {
    const char* tag;
    const char* save;
  } cases[] = {
      {"ko", "저장(_S)"}, {"zh-Hant", "儲存(_S)"}, {"zh-Hans", "保存(_S)"}, {"ja", "保存(_S)"}, {"en", "_Save"},
  };
  for (const auto& c : cases) {
    set_toolkit_language(c.tag);
    EXPECT_EQ(gtk_word("_Save"), c.save) << c.tag;
  }
}

}  // namespace
}  // namespace zqv::shell
