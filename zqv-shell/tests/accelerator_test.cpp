/*
 * Runs gtk_accelerator over tables of shortcut texts, one for those it must translate and one for
 * those it must refuse, then over very long input to bound the size of the error message.
 */
#include <gtest/gtest.h>

#include "zqv-shell/shortcut.hpp"

namespace zqv::shell {
namespace {

TEST(Accelerator, TranslatesToGtkForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "+" only separates parts, so the plus key has to be spelled "Plus"; a literal one, as in
  // "Ctrl++", is among the refusals below.
  const Case cases[] = {
      {"CommandOrControl+Shift+Space", "<Control><Shift>space"},
      {"cmdorctrl+shift+space", "<Control><Shift>space"},
      {"Shift+Ctrl+K", "<Control><Shift>k"},  // modifiers in a fixed order
      {"Alt+Super+F12", "<Alt><Super>F12"},
      {"Option+Command+Enter", "<Alt><Super>Return"},
      {"Control+Control+a", "<Control>a"},  // a repeated modifier counts once
      {" Ctrl + Digit5 ", "<Control>5"},
      {"Ctrl+KeyQ", "<Control>q"},
      {"Ctrl+Numpad3", "<Control>KP_3"},
      {"Ctrl+PageDown", "<Control>Page_Down"},
      {"Ctrl+ArrowUp", "<Control>Up"},
      {"Ctrl+Plus", "<Control>plus"},
      {"Ctrl+,", "<Control>comma"},
      {"F1", "F1"},
      {"Shift+F24", "<Shift>F24"},
  };
  for (const auto& c : cases) {
    auto r = gtk_accelerator(c.in);
    // Stops the test at the first refusal, since *r below needs a result that holds a value.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Accelerator, RefusesWhatDoesNotParse) {
  struct Case {
    const char* in;
    const char* message_part;
  };
  // F0 and F25 sit just outside the function keys, whose ends F1 and F24 are accepted above.
  const Case cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"Ctrl++", "empty part"},
      {"Ctrl+", "empty part"},
      {"Ctrl+Shift", "no key"},
      {"Ctrl+A+B", "more than one key"},
      {"Ctrl+Hyper+A", "\"Hyper\" is not a key"},
      {"Ctrl+F25", "\"F25\" is not a key"},
      {"Ctrl+F0", "\"F0\" is not a key"},
      {"Ctrl+Space2", "\"Space2\""},
  };
  for (const auto& c : cases) {
    auto r = gtk_accelerator(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    // Matches only a part, so the rest of the wording may change freely.
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << c.in << ": " << r.error().message();
  }
  // A pasted shortcut comes back cut, in each place the refusal quotes it.
  for (const std::string& pasted : {"Ctrl+" + std::string(4000, 'q'), "Ctrl+A+B+" + std::string(4000, 'q'),
                                    "Ctrl+" + std::string(4000, 'q') + "+"}) {
    auto r = gtk_accelerator(pasted);
    ASSERT_FALSE(r.ok());
    // With 4000 characters pasted in, a message that quoted them whole would far exceed 300.
    EXPECT_LT(r.error().message().size(), 300u) << r.error().message().substr(0, 300);
  }
}

}  // namespace
}  // namespace zqv::shell
