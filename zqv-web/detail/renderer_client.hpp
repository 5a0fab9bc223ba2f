#pragma once
// The web role's client of the page renderer child ("--web-render"): one
// child for the whole process, started by the first page that needs it, one
// request at a time, replaced after 60 pages or 90 s without an answer, and
// stopped when idle. A failed start is remembered for a minute, so the calls
// of that minute fail at once.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zqv-web/detail/page_opener.hpp"

namespace zqv::web {

struct RendererCommand {
  std::optional<std::string> program;  // none: no program to open pages with
  std::vector<std::string> args;
};

struct RendererTimings {
  std::chrono::milliseconds retire_after{90'000};  // since the last answer
  std::chrono::milliseconds idle_stop_after{91'000};
  std::chrono::milliseconds remember_failure{60'000};
  std::chrono::milliseconds hello_wait{15'000};
  std::chrono::milliseconds answer_grace{10'000};  // on top of the page's time limit
  std::chrono::milliseconds stop_grace{5'000};     // for a child to end before it is killed
  std::uint64_t pages_per_child = 60;
};

class RendererClient final : public PageOpener {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  RendererClient(
      RendererCommand command, bool allow_loopback, RendererTimings timings = {},
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~RendererClient() override;

  // "ZQV_WEB_RENDERER" when set, else this executable with "--web-render".
  static RendererCommand command_from_env();

  RenderResult open(const std::string& url, std::chrono::milliseconds timeout) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zqv::web
