// Page reading, ours against readability + html2text. Every generated page
// carries key sentences in its main text; recall is the share of them found
// in the reader's output. Writes the pages to a temporary folder so every
// reader sees the same bytes.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zqv-web/detail/extract.hpp"

namespace {

// `name` is the stem of every file written for the page, so it has to be unique within a run.
// Pages read from the system's manuals have no `keys`; they count towards speed but not towards
// recall.
struct Page {
  std::string name;
  std::string html;
  std::vector<std::string> keys;  // sentences of the main text
};

// Seventy links placed before the main text. None of them holds a key sentence, so recall doesn't
// show whether a reader drops them.
std::string chrome() {
  std::string out = "<header><nav>";
  for (int i = 0; i < 40; ++i)
    out += "<a href=\"/section/" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a> ";
  out += "</nav></header><aside class=\"sidebar\"><ul>";
  for (int i = 0; i < 30; ++i)
    out += "<li><a href=\"/related/" + std::to_string(i) + "\">Related story " + std::to_string(i) + "</a></li>";
  return out + "</ul></aside>";
}

std::string footer() {
  return "<footer><p>Copyright and legal text, cookie notice, newsletter sign-up.</p><script>var tracking = "
         "{a: 1};</script></footer>";
}

// `target_bytes` bounds the main text alone: the loop stops once the text has reached it, so the
// text runs over by up to one round, and the links, head and footer come on top. The name is taken
// from the target, not from the final size: 12288 bytes of "docs" give "docs-12k".
Page generated(const std::string& kind, std::size_t target_bytes, std::mt19937& rng) {
  Page page{kind + "-" + std::to_string(target_bytes / 1024) + "k", {}, {}};
  std::uniform_int_distribution<int> words(25, 60);
  static const char* vocabulary[] = {"river",   "market", "engine",  "protocol", "garden", "council",
                                     "harbour", "signal", "library", "station",  "theory", "budget",
                                     "winter",  "bridge", "network", "valley"};
  std::string main;
  int n = 0;
  while (main.size() < target_bytes) {
    std::string sentence = "Key sentence " + std::to_string(n) + " of the " + kind + " page says";
    const int count = words(rng);
    // The 16 must stay equal to the number of words in `vocabulary`; a larger one would index past
    // its end.
    for (int w = 0; w < count; ++w) sentence += std::string(" ") + vocabulary[rng() % 16];
    sentence += ", and it ends here.";
    // Sentences 0, 10, 20 and so on are keys. Only the fixed beginning is kept, without the random
    // words, and the " of the" after the number keeps sentence 1 from matching inside sentence 10.
    // On shop pages every key lands in a table cell, since each multiple of 10 is also one of 5.
    if (n % 10 == 0) page.keys.push_back("Key sentence " + std::to_string(n) + " of the " + kind + " page says");
    // The heading and code block come in addition to the sentence, which still follows as a
    // paragraph from the last branch below.
    if (kind == "docs" && n % 7 == 0)
      main += "<h2>Chapter " + std::to_string(n) + "</h2><pre>code line " + std::to_string(n) + "\n  indented</pre>";
    if (kind == "forum")
      main += "<div class=\"post\"><div class=\"author\">user" + std::to_string(n) + "</div><div class=\"body\"><p>" +
              sentence + "</p></div></div>";
    else if (kind == "shop" && n % 5 == 0)
      main += "<table><tr><td>Item " + std::to_string(n) + "</td><td>" + sentence + "</td></tr></table>";
    else main += "<p>" + sentence + "</p>";
    ++n;
  }
  page.html = "<!doctype html><html><head><title>The " + kind +
              " page</title><style>body{margin:0}</style></head><body>" + chrome() + "<main><article><h1>The " + kind +
              " page</h1>" + main + "</article></main>" + footer() + "</body></html>";
  return page;
}

std::vector<Page> pages() {
  // The fixed seed gives the same pages on every run with the same standard library. All pages
  // draw from this one generator in turn, so adding or moving a kind or size changes the text of
  // every page generated after it.
  std::mt19937 rng(7);
  std::vector<Page> out;
  const char* kinds[] = {"article", "docs", "forum", "shop", "news"};
  const std::size_t sizes[] = {20 << 10, 200 << 10, 1 << 20, 5 << 20};
  // The 8 KiB taken off leave room for the links and markup around the main text, so a page ends
  // up near its nominal size: the 20 KiB target asks for 12 KiB of text, the 1 MiB one for 1016
  // KiB.
  for (std::size_t size : sizes)
    for (const char* kind : kinds) out.push_back(generated(kind, size - (8 << 10), rng));
  // Debian's HTML manuals stand in for pages nobody generated.
  for (const char* manual :
       {"/usr/share/doc/debian-reference/html/ch01.en.html", "/usr/share/doc/python3/html/index.html"}) {
    std::ifstream in(manual);
    // A manual that isn't installed is left out, so a run has between 20 and 22 pages.
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    out.push_back({std::filesystem::path(manual).filename().string(), text.str(), {}});
  }
  return out;
}

// Keys are pooled over all the pages rather than averaged page by page, so the large pages, which
// hold the most keys, weigh the most. `outputs[i]` must belong to `all[i]`. A key has to appear
// byte for byte: a reader that wraps a line inside one loses it. With no keys at all the result is
// 1.0.
double recall(const std::vector<Page>& all, const std::vector<std::string>& outputs) {
  std::size_t found = 0, total = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    for (const std::string& key : all[i].keys) {
      ++total;
      if (outputs[i].find(key) != std::string::npos) ++found;
    }
  return total ? static_cast<double>(found) / static_cast<double>(total) : 1.0;
}

// The clock starts after the imports and the folder listing, but covers reading each page and
// writing its text. Cutting five characters takes off ".html", so a page named "index.html",
// stored as "index.html.html", answers in "index.html.readability.txt", the name `read_outputs`
// looks for. The last line prints seconds and peak memory, in the order `main` reads them back.
constexpr const char* kPython = R"PY(
import os, sys, time, resource, warnings
warnings.simplefilter("ignore")
from readability import Document
import html2text
folder = sys.argv[1]
names = sorted(n for n in os.listdir(folder) if n.endswith(".html"))
start = time.monotonic()
for name in names:
    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
        html = f.read()
    doc = Document(html)
    text = html2text.html2text(doc.summary())
    with open(os.path.join(folder, name[:-5] + ".readability.txt"), "w") as out:
        out.write(text)
print(time.monotonic() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
)PY";

// The result has one entry for each page, in the order of `all`, as `recall` needs. A file that
// can't be opened gives an empty text, so its keys count as not found and the later entries keep
// their places.
std::vector<std::string> read_outputs(const std::filesystem::path& dir, const std::vector<Page>& all,
                                      const std::string& suffix) {
  std::vector<std::string> out;
  for (const Page& page : all) {
    std::ifstream in(dir / (page.name + suffix));
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

}  // namespace

int main() {
  const std::vector<Page> all = pages();
  // The process id keeps two runs at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench-web-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each stream is a temporary, closed at the end of its statement, so the bytes are written out
  // before another process reads them.
  for (const Page& page : all) std::ofstream(dir / (page.name + ".html")) << page.html;

  // Ours.
  std::vector<std::string> ours;
  double largest_ms = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Page& page : all) {
    const auto one = std::chrono::steady_clock::now();
    // Our reader gets the page from memory, so its time holds no file access. The address is made
    // up from the page's name.
    ours.push_back(zqv::web::extract_page(page.html, "https://example.com/" + page.name).text);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - one).count();
    // Of the generated pages only the 5 MiB ones reach this bound; the figure is the slowest of
    // them, not their mean.
    if (page.html.size() >= (4u << 20)) largest_ms = std::max(largest_ms, ms);
  }
  const double our_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The peak covers the whole process so far, so it includes all the pages and outputs held in
  // memory, not the reader's use alone. Linux gives it in KiB, hence the division by 1024.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%-28s %8.2f pages/s  peak RSS %6.1f MiB  recall %.3f  (largest page %.0f ms)\n", "extract_page",
              static_cast<double>(all.size()) / our_seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
              recall(all, ours), largest_ms);

  // readability + html2text.
  const std::filesystem::path script = dir / "reader.py";
  std::ofstream(script) << kPython;
  // Debian's python3-readability and python3-html2text belong to the system
  // interpreter, which a python3 earlier on PATH (pyenv, a venv) can't import.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command =
      python + " " + script.string() + " " + dir.string() + " > " + (dir / "py.out").string() + " 2>/dev/null";
  // A failed import ends the script with a nonzero status, which leads to the "not installed" row.
  if (std::system(command.c_str()) == 0) {
    std::ifstream result(dir / "py.out");
    double seconds = 0;
    long rss_kib = 0;
    result >> seconds >> rss_kib;
    const std::vector<std::string> theirs = read_outputs(dir, all, ".readability.txt");
    std::printf("%-28s %8.2f pages/s  peak RSS %6.1f MiB  recall %.3f\n", "readability + html2text",
                static_cast<double>(all.size()) / seconds, static_cast<double>(rss_kib) / 1024.0, recall(all, theirs));
    // Both readers handled the same number of pages, so the quotient of the times is the quotient
    // of the speeds: 10 s against 2 s prints 5.00x.
    std::printf("ratio: %.2fx readability's pages/s\n", seconds / our_seconds);
  } else {
    std::printf("%-28s not installed (python3-readability, python3-html2text)\n", "readability + html2text");
  }

  // Reference rows.
  for (const char* tool : {"w3m", "pandoc"}) {
    // `command -v` is built into the shell and fails for a program that isn't on PATH, whose row
    // is then left out.
    if (std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0) continue;
    const auto t0 = std::chrono::steady_clock::now();
    for (const Page& page : all) {
      const std::string in = (dir / (page.name + ".html")).string();
      const std::string out = (dir / (page.name + "." + tool + ".txt")).string();
      const std::string run = std::string(tool) == "w3m" ? "w3m -dump -T text/html " + in + " > " + out
                                                         : "pandoc -f html -t plain " + in + " -o " + out;
      if (std::system((run + " 2>/dev/null").c_str()) != 0) continue;
    }
    // This time includes starting a shell and the tool once for every page, unlike the two rows
    // above, which each handle all pages in one process.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-28s %8.2f pages/s  recall %.3f (reference)\n", tool, static_cast<double>(all.size()) / seconds,
                recall(all, read_outputs(dir, all, std::string(".") + tool + ".txt")));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
