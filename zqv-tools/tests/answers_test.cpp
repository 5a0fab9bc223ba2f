/*
 * Pins down the exact sentences a tool's caller reads and the limits behind them. stop_text and
 * time_text word a stopped run, finish_answer adds a note to an answer and then shortens it as
 * cut_answer does, and NetworkGuard counts connection attempts and words the refusals. Whole
 * strings are compared, so any change of wording has to be made here too.
 */
#include "zqv-tools/detail/answers.hpp"

#include <gtest/gtest.h>

#include "zqv-tools/detail/guard.hpp"

namespace zqv::tools {
namespace {

TEST(ToolAnswers, StopTexts) {
  SandboxLimits limits;
  EXPECT_EQ(stop_text(limits, RunStop::time), "The tool took longer than 30 seconds and was stopped.");
  EXPECT_EQ(stop_text(limits, RunStop::memory), "The tool needed more than 64 MB of memory and was stopped.");
  EXPECT_EQ(stop_text(limits, RunStop::unexpected), "The tool stopped unexpectedly.");
  limits.time_seconds = 1;
  EXPECT_EQ(time_text(limits), "The tool took longer than 1 second and was stopped.");
  // Seconds and nanoseconds are added: 1 s and 500,000,000 ns read as 1.5. Only exactly 1 takes
  // the singular "second".
  limits.time_nanos = 500'000'000;
  EXPECT_EQ(time_text(limits), "The tool took longer than 1.5 seconds and was stopped.");
  limits.time_seconds = 0;
  limits.time_nanos = 50'000'000;
  EXPECT_EQ(time_text(limits), "The tool took longer than 0.05 seconds and was stopped.");
}

TEST(ToolAnswers, CutKeepsWholeCharactersAndTheLimit) {
  std::string exact(20000, 'a');
  // An answer exactly at the limit is left alone, without a note.
  cut_answer(exact, 20000);
  EXPECT_EQ(exact.size(), 20000u);

  const std::string note =
      "\n\n[Marrowby cut the tool's answer here: it was 25000 bytes, and a tool may answer with 20000.]";
  std::string long_text(25000, 'b');
  cut_answer(long_text, 20000);
  // The note counts towards the limit, so the text keeps 20000 minus the note's length and the
  // result is 20000 bytes in all.
  EXPECT_EQ(long_text, std::string(20000 - note.size(), 'b') + note);

  // A three-byte character straddling the cut point goes whole.
  const std::size_t keep = 20000 - note.size();
  // The character's first byte is the last one that would fit and its other two fall behind the
  // cut, so keeping `keep` bytes would leave a broken character.
  std::string straddle = std::string(keep - 1, 'c') + "\xE2\x82\xAC" + std::string(25000 - keep - 2, 'c');
  ASSERT_EQ(straddle.size(), 25000u);
  cut_answer(straddle, 20000);
  EXPECT_EQ(straddle, std::string(keep - 1, 'c') + note);

  std::string tiny = "abcdef";
  // When the note alone is longer than the limit, none of the text is kept and the note still
  // comes whole, so the result exceeds the limit.
  cut_answer(tiny, 3);
  EXPECT_EQ(tiny, "\n\n[Marrowby cut the tool's answer here: it was 6 bytes, and a tool may answer with 3.]");
}

TEST(ToolAnswers, NoteComesBeforeTheCut) {
  const std::string note = "Marrowby didn't let this tool connect to x.";
  // An answer of nothing but whitespace is replaced by the note; any other text keeps its place,
  // with a blank line before the note.
  EXPECT_EQ(finish_answer({"  \n", false}, note, 20000), (CallOutcome{note, false}));
  EXPECT_EQ(finish_answer({"bad input", true}, note, 20000), (CallOutcome{"bad input\n\n" + note, true}));
  EXPECT_EQ(finish_answer({"fine", false}, std::nullopt, 20000), (CallOutcome{"fine", false}));
  // The note is added first: 30000 bytes, two newlines and 43 bytes of note make the 30045 in the
  // message. The cut then removes that note along with the tail.
  const CallOutcome cut = finish_answer({std::string(30000, 'x'), false}, note, 20000);
  EXPECT_EQ(cut.text.size(), 20000u);
  EXPECT_EQ(cut.text.find("Marrowby didn't"), std::string::npos);
  EXPECT_TRUE(cut.text.ends_with("it was 30045 bytes, and a tool may answer with 20000.]"));
}

AllowedAddresses allowed(std::vector<std::string> list) {
  return std::make_shared<const std::vector<std::string>>(std::move(list));
}

TEST(ToolNetworkGuard, AdmitsOnlyGrantedAddresses) {
  NetworkGuard guard(allowed({"https://api.example.com:443", "http://127.0.0.1:8080"}), 32);
  EXPECT_TRUE(guard.admit({"https", "API.Example.com"}));
  EXPECT_TRUE(guard.admit({"https", "api.example.com:443"}));
  EXPECT_TRUE(guard.admit({"http", "127.0.0.1:8080"}));
  EXPECT_FALSE(guard.admit({"https", "api.example.com:8443"}));
  EXPECT_FALSE(guard.admit({"http", "api.example.com"}));
  // The user and password must not reach the refused list, which is shown in the note.
  EXPECT_FALSE(guard.admit({"https", "user:secret@api.example.com"}));
  EXPECT_FALSE(guard.admit({std::nullopt, "api.example.com"}));
  EXPECT_FALSE(guard.admit({"https", ""}));
  // Five equal refusals add one entry to the list but five attempts to the count: 3 admitted, 5
  // refused above and these 5 make 13.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(guard.admit({"https", "evil.example.com"}));
  EXPECT_EQ(guard.refused(),
            (std::vector<std::string>{"https://api.example.com:8443", "http://api.example.com:80", "api.example.com",
                                      "an address with no host", "https://evil.example.com:443"}));
  EXPECT_EQ(guard.attempts(), 13u);
  EXPECT_FALSE(guard.stopped());
  EXPECT_EQ(guard.note(),
            "Marrowby didn't let this tool connect to https://api.example.com:8443, http://api.example.com:80, "
            "api.example.com, an address with no host, https://evil.example.com:443. It may connect only to "
            "https://api.example.com:443, http://127.0.0.1:8080.");
}

TEST(ToolNetworkGuard, BudgetStopsTheThirtyThirdRequest) {
  NetworkGuard quiet(allowed({"https://a.example.com:443"}), 32);
  EXPECT_EQ(quiet.note(), std::nullopt);

  NetworkGuard guard(allowed({"https://a.example.com:443"}), 32);
  EXPECT_FALSE(guard.admit({"https", "b.example.com"}));
  EXPECT_FALSE(guard.admit({"https", "c.example.com"}));
  // Refused requests use up the budget too: 2 refused and 30 admitted make 32. The next request is
  // turned away although its address is granted, and later ones are neither counted nor listed.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(guard.admit({"https", "a.example.com"}));
  EXPECT_FALSE(guard.admit({"https", "a.example.com"}));
  EXPECT_FALSE(guard.admit({"https", "d.example.com"}));
  EXPECT_TRUE(guard.stopped());
  EXPECT_EQ(guard.attempts(), 32u);
  EXPECT_EQ(guard.note(),
            "Marrowby didn't let this tool connect to https://b.example.com:443, https://c.example.com:443. It may "
            "connect only to https://a.example.com:443.\nMarrowby stopped this tool's connections after 32 in one go.");
}

}  // namespace
}  // namespace zqv::tools
