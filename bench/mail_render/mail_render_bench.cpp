// One safe pass over 200 newsletter-style mails (tables, a style block,
// images, links), ours against bleach. Writes the mails to a temporary
// folder so both read the same bytes, runs each side three times and keeps
// the best time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "zqv-mail/render.hpp"

namespace {

// Builds one mail of 8 to 30 story rows, both ends included. The generator comes by reference so
// that each call moves it on; a copy would give every mail the same row count. The number n goes
// into the heading and the links, so that even mails with equal row counts differ.
std::string newsletter(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> rows(8, 30);
  // Each rule matches something in the body below: an element, a class, an element with a class,
  // and a descendant of an id. A pass that resolves selectors thus has real matches to find.
  std::string html =
      "<html><head><style>body { font-family: Arial } .hero { color: #333; padding: 12px } "
      "td.cell { border: 1px solid #ddd } #footer p { font-size: 11px } a.btn { background: #06c; color: white }"
      "</style></head><body bgcolor=\"#f4f4f4\"><table width=\"600\" align=\"center\" cellpadding=\"0\">";
  html += "<tr><td class=\"hero\"><h1>Issue " + std::to_string(n) + "</h1><img src=\"https://cdn.example.com/h" +
          std::to_string(n) + ".png\" width=\"600\" alt=\"header\"></td></tr>";
  const int count = rows(rng);
  for (int i = 0; i < count; ++i) {
    // A row mixes plain text with what a sanitizer must decide on: an event handler, an inline
    // style that loads a remote image, and an escaped ampersand inside a link.
    html += "<tr><td class=\"cell\" style=\"padding: 8px\"><h2>Story " + std::to_string(i) +
            "</h2><p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do eiusmod tempor "
            "incididunt ut labore et dolore magna aliqua. <a class=\"btn\" href=\"https://example.com/s/" +
            std::to_string(i) + "?utm_source=mail&amp;id=" + std::to_string(n) +
            "\" onclick=\"track()\">Read more</a></p><img src=\"https://cdn.example.com/i/" + std::to_string(i) +
            ".jpg\" width=\"280\"><span style=\"color: #999; background: url(https://t.example/p.gif)\">sponsored"
            "</span></td></tr>";
  }
  html +=
      "<tr><td id=\"footer\"><p>You receive this because you signed up. <a href=\"https://example.com/u\">"
      "Unsubscribe</a></p><img src=\"https://t.example/open.gif\" width=\"1\" height=\"1\"></td></tr>"
      "</table><script>track()</script></body></html>";
  return html;
}

// Takes the mail folder as its argument. Importing bleach and reading the files happen before the
// clock starts, so the time covers only cleaning. strip=True drops tags outside the list instead
// of escaping them. Standard output carries a single number, the best seconds, which main parses;
// printing anything ahead of it would break that.
constexpr const char* kBleach = R"PY(
import os, sys, time, warnings
warnings.simplefilter("ignore")
import bleach
tags = ["a","abbr","acronym","address","area","article","aside","b","bdi","bdo","big","blockquote","br","caption",
  "center","cite","code","col","colgroup","data","dd","del","details","dfn","div","dl","dt","em","figcaption",
  "figure","font","footer","h1","h2","h3","h4","h5","h6","header","hgroup","hr","i","img","ins","kbd","li","map",
  "mark","nav","ol","p","pre","q","rp","rt","rtc","ruby","s","samp","section","small","span","strike","strong",
  "sub","summary","sup","table","tbody","td","tfoot","th","thead","time","tr","tt","u","ul","var","wbr"]
common = ["align","bgcolor","border","cellpadding","cellspacing","color","colspan","dir","face","height","lang",
  "rowspan","size","style","title","valign","width"]
attrs = {"*": common, "a": ["href","hreflang"], "bdo": ["dir"], "blockquote": ["cite"],
  "col": ["align","char","charoff","span"], "colgroup": ["align","char","charoff","span"],
  "del": ["cite","datetime"], "ins": ["cite","datetime"], "hr": ["align","size","width"],
  "img": ["align","alt","height","src","width"], "ol": ["start"], "q": ["cite"],
  "table": ["align","char","charoff","summary"], "tbody": ["align","char","charoff"],
  "tfoot": ["align","char","charoff"], "thead": ["align","char","charoff"], "tr": ["align","char","charoff"],
  "td": ["align","char","charoff","colspan","headers","rowspan"],
  "th": ["align","char","charoff","colspan","headers","rowspan","scope"]}
docs = [open(os.path.join(sys.argv[1], f), encoding="utf-8").read() for f in sorted(os.listdir(sys.argv[1]))]
best = None
for _ in range(3):
  start = time.perf_counter()
  for d in docs:
    bleach.clean(d, tags=tags, attributes=attrs, protocols=["http","https","mailto","cid","data"], strip=True,
                 strip_comments=True)
  took = time.perf_counter() - start
  best = took if best is None else min(best, took)
print(best)
)PY";

}  // namespace

int main() {
  // The fixed seed repeats the same row counts from run to run with the same standard library, so
  // that figures can be compared.
  std::mt19937 rng(7);
  std::vector<std::string> mails;
  std::size_t bytes = 0;
  for (int i = 0; i < 200; ++i) {
    mails.push_back(newsletter(rng, i));
    bytes += mails.back().size();
  }
  // The process id keeps two benches running at once out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zqv-mail-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < mails.size(); ++i) {
    char name[32];
    // Zero padding makes the script's sorted order follow the index: unpadded, 10.html would come
    // before 2.html.
    std::snprintf(name, sizeof name, "%03zu.html", i);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    // Binary mode keeps the bytes as generated.
    std::ofstream(dir / name, std::ios::binary) << mails[i];
  }

  // A starting value far above any real round, so the first round replaces it.
  double ours = 1e9;
  std::size_t kept = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& m : mails) {
      // Adding up the output sizes uses each result, so the work can't be optimized away. A mail
      // that yields no result adds nothing, though its time still counts.
      if (auto safe = zqv::mail::sanitize_mail_html(m, false, {})) kept += safe->first.size();
    }
    ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  const std::string script = (dir / "bleach_run.py").string();
  std::ofstream(script) << kBleach;
  const std::string command = "/usr/bin/python3 '" + script + "' '" + dir.string() + "'";
  // Zero stands for "no result": it stays when the pipe can't be opened and is set again when the
  // output doesn't begin with a number, as when python3 or bleach is missing.
  double theirs = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &theirs) != 1) theirs = 0;
    ::pclose(pipe);
  }
  // Must come after pclose, which waits for the script to end; until then the script may still
  // need the folder.
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(bytes) / 1e6;
  // kept has summed three rounds over the same mails, so a third of it is the output of one pass.
  std::printf("mails: 200, %.2f MB, output kept %zu bytes\n", mb, kept / 3);
  std::printf("ours:   %.1f MB/s (%.3f s)\n", mb / ours, ours);
  if (theirs <= 0) {
    std::printf("bleach: not run (needs /usr/bin/python3 with python3-bleach)\n");
    return 1;
  }
  std::printf("bleach: %.1f MB/s (%.3f s)\n", mb / theirs, theirs);
  // Both sides are rated on the same size, so the ratio of times is the ratio of speeds: 0.5 s
  // against 0.05 s prints 10.0x. The goal is only printed; missing it doesn't change the exit
  // code.
  std::printf("ratio ours/bleach: %.1fx faster (goal: 5x)\n", theirs / ours);
  return 0;
}
