// Saved pages read by extract_page and by python3-readability, the reference
// reader: the title must be one readability gives, every key sentence of the
// main text must be kept and the chrome sentences left out. The page list
// checks readability too, so a golden that the reference itself disagrees
// with fails here instead of passing by accident.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zqv-core/json/value.hpp"
#include "zqv-web/detail/extract.hpp"

namespace zqv::web {
namespace {

constexpr int kNoReadability = 77;

// Prints {page: {title, shortTitle, text}} for the pages of the list;
// exits 77 when the module isn't there.
constexpr const char* kReference = R"PY(
import json, os, sys, warnings
warnings.simplefilter("ignore")
try:
    import lxml.html
    from readability import Document
except ImportError:
    sys.exit(77)
folder = sys.argv[1]
with open(os.path.join(folder, "pages.json"), encoding="utf-8") as f:
    pages = [p["page"] for p in json.load(f)["pages"]]
out = {}
for page in pages:
    with open(os.path.join(folder, page), encoding="utf-8") as f:
        doc = Document(f.read())
    summary = lxml.html.fromstring(doc.summary(html_partial=True))
    out[page] = {"title": doc.title(), "shortTitle": doc.short_title(), "text": summary.text_content()}
json.dump(out, sys.stdout)
)PY";

std::filesystem::path pages_folder() {
  const char* source = std::getenv("ZQV_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "zqv-web/tests/data/pages";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs of white space as one space, none at the ends: the readers lay text
// out differently, and the sentences are compared as words.
std::string words(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool holds(const std::string& text, const std::string& sentence) {
  return words(text).find(words(sentence)) != std::string::npos;
}

struct Reference {
  int status = 0;
  std::string output;
};

Reference run_readability(const std::filesystem::path& folder) {
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("reader-goldens-" + std::to_string(::getpid()) + ".py");
  std::ofstream(script) << kReference;
  // Debian's python3-readability belongs to the system interpreter, which a
  // python3 earlier on PATH (pyenv, a venv) can't import.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = python + " '" + script.string() + "' '" + folder.string() + "'";
  Reference reference;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) reference.output.append(buffer, n);
    const int status = ::pclose(pipe);
    reference.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    reference.status = -1;
  }
  std::filesystem::remove(script);
  return reference;
}

TEST(ReaderGoldens, SavedPagesMatchReadability) {
  const std::filesystem::path folder = pages_folder();
  Result<json::Value> list = json::parse(read_file(folder / "pages.json"));
  ASSERT_TRUE(list) << list.error().message();
  const Reference reference = run_readability(folder);
  if (reference.status == kNoReadability)
    GTEST_SKIP() << "python3-readability isn't importable (Debian package python3-readability)";
  ASSERT_EQ(reference.status, 0) << "the reference reader failed";
  Result<json::Value> theirs_all = json::parse(reference.output);
  ASSERT_TRUE(theirs_all) << theirs_all.error().message();

  const json::Value& pages = (*list)["pages"];
  ASSERT_FALSE(pages.empty());
  for (const json::Value& entry : pages) {
    const std::string name = entry["page"].get<std::string>();
    SCOPED_TRACE(name);
    const json::Value& theirs = (*theirs_all)[name];
    const std::string their_text = theirs["text"].get<std::string>();
    const ExtractedPage ours = extract_page(read_file(folder / name), "https://example.com/" + name);

    ASSERT_TRUE(ours.title);
    const std::string title = words(*ours.title);
    EXPECT_TRUE(title == words(theirs["title"].get<std::string>()) ||
                title == words(theirs["shortTitle"].get<std::string>()))
        << "ours: " << title << "\nreadability: " << theirs["title"] << " / " << theirs["shortTitle"];
    for (const json::Value& key : entry["keys"]) {
      const std::string sentence = key.get<std::string>();
      EXPECT_TRUE(holds(their_text, sentence)) << "readability left out: " << sentence;
      EXPECT_TRUE(holds(ours.text, sentence)) << "left out: " << sentence << "\n--- ours:\n" << ours.text;
    }
    for (const json::Value& chrome : entry["dropped"]) {
      const std::string sentence = chrome.get<std::string>();
      EXPECT_FALSE(holds(their_text, sentence)) << "readability kept: " << sentence;
      EXPECT_FALSE(holds(ours.text, sentence)) << "kept: " << sentence << "\n--- ours:\n" << ours.text;
    }
  }
}

}  // namespace
}  // namespace zqv::web
