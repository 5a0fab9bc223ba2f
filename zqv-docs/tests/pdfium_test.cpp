// The search for a PDFium library: candidates, a file that isn't a library,
// one that lacks PDFium's functions, one that has them but is never started,
// and the log lines of the role.

#include "zqv-docs/detail/platform/pdfium.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/tests/pdf_fixture.hpp"
#include "zqv-mcp/tests/host_process.hpp"

namespace zqv::docs {
namespace {

// A directory in the variable gets libpdfium.so added to it, while any other path is taken as it
// is. The candidate in the docs directory comes last and is the one left when the variable is
// unset. The environment belongs to the whole test process, so the variable is cleared at the end.
TEST(Pdfium, CandidatesFollowTheVariableThenTheExecutable) {
  zqv::test::TempDir dir;
  ::setenv("ZQV_PDFIUM", dir.path().c_str(), 1);
  std::vector<std::filesystem::path> found = pdfium_candidates();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], dir / "libpdfium.so");
  EXPECT_EQ(found[1].filename(), "libpdfium.so");
  EXPECT_EQ(found[1].parent_path().filename(), "docs");
  ::setenv("ZQV_PDFIUM", (dir / "any-name.so").c_str(), 1);
  EXPECT_EQ(pdfium_candidates()[0], dir / "any-name.so");
  ::unsetenv("ZQV_PDFIUM");
  EXPECT_EQ(pdfium_candidates().size(), 1u);
}

TEST(Pdfium, BrokenLibrariesAreRefusedWithTheLoadersReason) {
  zqv::test::TempDir dir;
  zqv::test::put(dir / "libpdfium.so", "not an ELF file");
  // The loader's wording depends on the system, so the test asks just for some reason. An empty
  // string is how try_pdfium_library reports success.
  EXPECT_FALSE(try_pdfium_library(dir / "libpdfium.so").empty());
  EXPECT_EQ(try_pdfium_library(ZQV_DOCS_FAKE_PDFIUM), "it has no FPDF_LoadCustomDocument");
}

// Poppler reads every PDF, so a library that passes is not started.
TEST(Pdfium, ALibraryThatPassesIsNeverStarted) {
  zqv::test::TempDir dir;
  ::setenv("FAKE_PDFIUM_STARTED", (dir / "started").c_str(), 1);
  EXPECT_EQ(try_pdfium_library(ZQV_DOCS_COMPLETE_FAKE_PDFIUM), "");
  ::unsetenv("FAKE_PDFIUM_STARTED");
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

// Runs the role on one PDF and returns what it logged. The variable is set before the child
// starts, so the child inherits it, and cleared straight after. Two calls are sent so that a
// search repeated per call would show up in the log. The path is pasted into JSON unescaped, so it
// must hold no quotes or backslashes.
std::string described_with_pdfium(const std::optional<std::string>& configured, const std::string& pdf) {
  if (configured) ::setenv("ZQV_PDFIUM", configured->c_str(), 1);
  mcp::test::HostProcess role({ZQV_DOCS_TEST_ROLE});
  ::unsetenv("ZQV_PDFIUM");
  for (int id : {1, 2})
    role.send_line(R"({"id":)" + std::to_string(id) +
                   R"(,"method":"tools/call","params":{"name":"document_info","arguments":{"path":")" + pdf +
                   R"("}}})");
  const std::vector<std::string> out = role.finish();
  EXPECT_EQ(out.size(), 2u);
  for (const std::string& line : out) EXPECT_NE(line.find("1 page."), std::string::npos) << line;
  EXPECT_EQ(role.wait(), 0);
  return role.error_text();
}

TEST(Pdfium, TheRoleLogsTheSearchOnceAndPopplerServes) {
  zqv::test::TempDir dir;
  zqv::test::put(dir / "a.pdf", test::make_pdf({{{"A page with enough text on it."}}}));
  zqv::test::put(dir / "libpdfium.so", "not an ELF file");
  const std::string broken = described_with_pdfium(dir.path().string(), (dir / "a.pdf").string());
  EXPECT_TRUE(broken.starts_with("zqv-docs: pdfium at " + (dir / "libpdfium.so").string() + " didn't load: "))
      << broken;
  // Searching from position 1 skips the line already matched at the start, so a hit would be a
  // second report.
  EXPECT_EQ(broken.find("zqv-docs: pdfium", 1), std::string::npos) << broken;  // once

  // A path that doesn't exist is worded differently from a file that fails to load: the log lists
  // the places searched, beginning with the configured one.
  const std::string missing = described_with_pdfium((dir / "nowhere.so").string(), (dir / "a.pdf").string());
  EXPECT_TRUE(missing.starts_with("zqv-docs: pdfium not found; looked for " + (dir / "nowhere.so").string() + ", "))
      << missing;
}

}  // namespace
}  // namespace zqv::docs
