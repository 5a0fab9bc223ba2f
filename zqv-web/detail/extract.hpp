#pragma once
// A page's readable text: the main content as tidy Markdown, found by two
// finders whose results are weighed by length, else the whole page without
// its chrome.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::web {

struct ExtractedPage {
  std::string text;
  std::optional<std::string> title;
};

// CPU-bound; never fails. `address` is where the page came from.
ExtractedPage extract_page(std::string_view html, std::optional<std::string_view> address);

// The whole page, only lightly cleaned, as tidy Markdown.
std::string page_markdown(std::string_view html);

}  // namespace zqv::web
