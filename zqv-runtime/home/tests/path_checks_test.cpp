// The workspace folder check and the conversation-file check.

#include <gtest/gtest.h>

#include "zqv-runtime/home/conversation_file.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"
#include "zqv-runtime/home/workspace_check.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;
using testing::put;

// Folders offered as a workspace and HTML files asked for from a conversation are checked against
// real files in a temporary folder. Both fixtures build their tree in SetUp and pass the same
// surrounding folders with each call, so a case differs only in the path it offers. The workspace
// tree puts the agent home inside the user's home, with an ordinary project elsewhere, so that
// several refusals could apply to one path and their order shows. Refusals are told apart by
// problem code and, for conversation files, by the detail text as well. The remaining tests cover
// the plain helpers for protected folders, folder names and extensions.
class WorkspaceCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder :
         {"user/Documents", "user/.config/app", "user/.local", "user/agent/inside", "workspace", "elsewhere/project"})
      stdfs::create_directories(root_ / folder);
    put(root_ / "elsewhere" / "file.txt", "x");
  }
  Result<stdfs::path> check(const stdfs::path& candidate) {
    return check_workspace_folder(candidate, root_ / "user", root_ / "user" / "agent", root_ / "workspace");
  }
  std::string folder_param(const Result<stdfs::path>& result) {
    return testing::problem_of(result).params.at("folder").get<std::string>();
  }
  testing::TempDir root_;
};

TEST_F(WorkspaceCheck, RefusalsInOrder) {
  struct Case {
    stdfs::path candidate;
    std::string code;
  };
  // Accepted folders come back with links resolved, and the temporary folder may itself be reached
  // through a link. Expected results are therefore built from this resolved root.
  const stdfs::path root = stdfs::canonical(root_.path());
  // The order of the checks shows where two could apply: the root folder holds both the user's
  // home and the agent home and is reported as too broad, not as app data. A file gets the same
  // code as a missing folder. Being inside the user's home is no ground for refusal, as Documents
  // shows, but .config and .local are refused, and so is a folder below .config.
  const std::vector<Case> cases = {
      {root_ / "missing", "workspaceMissing"},
      {root_ / "elsewhere" / "file.txt", "workspaceMissing"},
      {"/", "workspaceTooBroad"},
      {root_ / "user", "workspaceTooBroad"},
      {root_.path(), "workspaceTooBroad"},
      {root_ / "user" / "agent", "workspaceAppData"},
      {root_ / "user" / "agent" / "inside", "workspaceAppData"},
      {root_ / "user" / ".config", "workspaceSystem"},
      {root_ / "user" / ".config" / "app", "workspaceSystem"},
      {root_ / "user" / ".local", "workspaceSystem"},
      {"/etc", "workspaceSystem"},
      {"/usr/share", "workspaceSystem"},
      {"/proc/self", "workspaceSystem"},
      {root_ / "user" / "Documents", "(ok)"},
      {root_ / "elsewhere" / "project" / ".." / "project", "(ok)"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::problem_code(check(c.candidate)), c.code) << c.candidate;

  const Result<stdfs::path> missing = check(root_ / "missing");
  // A path that doesn't exist can't be resolved, so the problem names it as it was given. The file
  // below does exist and is named by its resolved path.
  EXPECT_EQ(folder_param(missing), (root_ / "missing").string());
  EXPECT_TRUE(testing::problem_of(missing).detail.has_value());
  EXPECT_EQ(folder_param(check(root_ / "elsewhere" / "file.txt")), (root / "elsewhere" / "file.txt").string());
  // The accepted value is the resolved folder, with the ".." step gone, not the text that was
  // offered.
  EXPECT_EQ(*check(root_ / "elsewhere" / "project" / ".." / "project"), root / "elsewhere" / "project");
}

TEST_F(WorkspaceCheck, AgentHomeInsideTheCandidateAndLinksAreJudgedByTarget) {
  // A folder holding the agent home (but not the user's home).
  const Result<stdfs::path> around =
      check_workspace_folder(root_ / "elsewhere", root_ / "user", root_ / "elsewhere" / "project", root_ / "workspace");
  // The user's home lies outside "elsewhere", so the folder isn't too broad; holding the agent
  // home is enough to refuse it, just as lying inside it is.
  EXPECT_EQ(testing::problem_code(around), "workspaceAppData");
  // The link sits in a folder that would be accepted, so only following it to /etc can lead to
  // this refusal.
  stdfs::create_directory_symlink("/etc", root_ / "elsewhere" / "etc-link");
  EXPECT_EQ(testing::problem_code(check(root_ / "elsewhere" / "etc-link")), "workspaceSystem");
}

TEST_F(WorkspaceCheck, DefaultWorkspaceIsAcceptedAsGiven) {
  stdfs::create_directory_symlink(root_ / "user" / "agent", root_ / "agent-link");
  // Even when it lies inside the agent home, and in the form given.
  const stdfs::path given = root_ / "agent-link" / "." / "inside";
  // The candidate and the default workspace are spelled differently but resolve to the same
  // folder. The match with the default has to be found before the agent home rule, which would
  // refuse this path.
  const Result<stdfs::path> accepted =
      check_workspace_folder(root_ / "user" / "agent" / "inside", root_ / "user", root_ / "user" / "agent", given);
  ASSERT_TRUE(accepted);
  // Paths compare element by element without touching the disk, so "agent-link" and "." must both
  // still be there. This proves that the default's own spelling is returned, neither the candidate
  // nor a resolved path.
  EXPECT_EQ(*accepted, given);
}

TEST(ProtectedFolders, AFolderHoldingTheUsersHomeIsNotProtected) {
  // With /root as the user's home, protecting it would rule out all the folders the user works in.
  const std::vector<stdfs::path> as_root = protected_system_folders(stdfs::path("/root"));
  EXPECT_EQ(std::find(as_root.begin(), as_root.end(), stdfs::path("/root")), as_root.end());
  const std::vector<stdfs::path> as_other = protected_system_folders(std::nullopt);
  // The list holds resolved paths, so /etc is looked up in its resolved form; where /etc is itself
  // a link, the plain spelling would not be found.
  EXPECT_NE(std::find(as_other.begin(), as_other.end(), stdfs::canonical("/etc")), as_other.end());
  EXPECT_EQ(std::find(as_other.begin(), as_other.end(), stdfs::path("/")), as_other.end());
}

TEST(PlainFolderName, OnlyPlainAsciiNames) {
  // Three dots are an ordinary name; only "." and ".." have a meaning of their own in a path.
  for (const char* name : {"a-b.c_D9", "...", "x"}) EXPECT_TRUE(is_plain_folder_name(name)) << name;
  for (const char* name : {"", ".", "..", "a b", "a/b", "a\\b", "caf\xc3\xa9"})
    EXPECT_FALSE(is_plain_folder_name(name)) << name;
}

// Both folders hold a page.html with different text, so a read from the wrong place would show in
// the content and not only in the result code.
class ConversationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(chat() / "pages");
    stdfs::create_directories(root_ / "other");
    put(chat() / "page.html", "<p>hi</p>");
    put(root_ / "other" / "page.html", "<p>other</p>");
  }
  stdfs::path chat() const { return root_ / "chat"; }
  // The first of the allowed conversation folders doesn't exist. It must be passed over without
  // failing the request, or the reads that are expected to succeed through the second one would
  // fail.
  Result<std::string> html(const stdfs::path& folder, const std::string& requested) {
    return read_conversation_html({root_ / "unresolvable", chat()}, folder, requested);
  }
  std::string detail(const Result<std::string>& result) { return testing::problem_of(result).detail.value_or(""); }
  testing::TempDir root_;
};

TEST_F(ConversationFile, RefusalsSayWhy) {
  stdfs::create_symlink(chat() / "page.html", chat() / "link.html");
  stdfs::create_directory_symlink(root_ / "other", chat() / "linked-folder");
  stdfs::create_directories(chat() / "dir.html");
  put(chat() / "notes.txt", "x");
  struct Case {
    stdfs::path folder;
    std::string requested;
    std::string detail;
  };
  // The first case asks for a file that exists, so the folder is judged before the file. A
  // relative path is refused with the same words as a wrong extension. A link as the last part is
  // refused even though its target is inside the folder, while a link higher up is followed and
  // found to lead outside. A folder named like a page also counts as outside.
  const std::vector<Case> cases = {
      {root_ / "missing", (chat() / "page.html").string(), "folder missing"},
      {root_ / "other", (root_ / "other" / "page.html").string(), "not a conversation's folder"},
      {chat(), "page.html", "not an HTML file"},
      {chat(), (chat() / "notes.txt").string(), "not an HTML file"},
      {chat(), (chat() / "gone.html").string(), "missing"},
      {chat(), (chat() / "link.html").string(), "a link"},
      {chat(), (chat() / "pages" / ".." / ".." / "other" / "page.html").string(), "outside the folder"},
      {chat(), (chat() / "linked-folder" / "page.html").string(), "outside the folder"},
      {chat(), (chat() / "dir.html").string(), "outside the folder"},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = html(c.folder, c.requested);
    EXPECT_EQ(testing::problem_code(result), "htmlRefused") << c.requested;
    EXPECT_EQ(detail(result), c.detail) << c.requested;
    // The problem repeats the path exactly as requested, with its ".." steps.
    EXPECT_EQ(testing::problem_of(result).params.at("path"), c.requested);
  }
  // A ".." step is fine as long as the resolved file is still inside the folder.
  ASSERT_TRUE(html(chat(), (chat() / "pages" / ".." / "page.html").string()));
  EXPECT_EQ(*html(chat(), (chat() / "page.html").string()), "<p>hi</p>");
}

TEST_F(ConversationFile, SizeLimitAndInvalidText) {
  // The limit is inclusive: a file of exactly kMaxHtmlBytes is read, one byte more is refused.
  put(chat() / "limit.html", std::string(kMaxHtmlBytes, 'a'));
  put(chat() / "over.html", std::string(kMaxHtmlBytes + 1, 'a'));
  // The literal is split because a hex escape takes in as many hex digits as follow it, and "b" is
  // one: unsplit, it would read as \xffb.
  put(chat() / "bad.HTM",
      "a\xff"
      "b");
  EXPECT_EQ(html(chat(), (chat() / "limit.html").string())->size(), kMaxHtmlBytes);
  EXPECT_EQ(detail(html(chat(), (chat() / "over.html").string())), "too large");
  // A byte that isn't valid UTF-8 doesn't fail the read. It becomes the replacement character
  // U+FFFD, which takes three bytes, and the text around it stays.
  EXPECT_EQ(*html(chat(), (chat() / "bad.HTM").string()),
            "a\xef\xbf\xbd"
            "b");
}

TEST(HtmlPath, ExtensionInAnyCase) {
  for (const char* path : {"/a/b.html", "/a/b.HTM", "/a/b.HtMl"}) EXPECT_TRUE(is_html_path(path)) << path;
  // A name that starts with its only dot has no extension by the rules of std::filesystem, so
  // "/a/.html" is no page; "xhtml" merely ends in the right letters.
  for (const char* path : {"/a/b.xhtml", "/a/b.txt", "/a/html", "/a/.html"}) EXPECT_FALSE(is_html_path(path)) << path;
}

}  // namespace
}  // namespace zqv::runtime::home
