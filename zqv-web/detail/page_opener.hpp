#pragma once
// Opening a page in the hidden page renderer: what the fetch pipeline needs
// of the renderer's client.

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace zqv::web {

struct RenderedPage {
  std::string final_url;  // where the view ended up
  std::string title;
  std::string html;
  std::uint64_t settle_ms = 0;
  std::string why;
  std::vector<std::string> blocked;  // addresses the renderer refused
};

struct RenderError {
  enum class Kind { unavailable, failed };
  Kind kind;
  std::string text;
};

using RenderResult = std::variant<RenderedPage, RenderError>;

class PageOpener {
 public:
  virtual ~PageOpener() = default;
  // Blocks the calling thread until the page is read or fails.
  virtual RenderResult open(const std::string& url, std::chrono::milliseconds timeout) = 0;
};

}  // namespace zqv::web
