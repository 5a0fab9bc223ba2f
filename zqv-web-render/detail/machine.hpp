#pragma once
// The page renderer's request handling, apart from any window toolkit: one
// page at a time, a settle notice or the time limit makes it ask the page
// what it shows, and a usable answer becomes the Response. Runs on the
// event loop's thread only.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-web/render_protocol.hpp"

namespace zqv::web_render {

// What the machine needs of the web view and the process.
class RendererView {
 public:
  virtual ~RendererView() = default;
  // Starts loading; the web view's error text when it refuses.
  virtual std::optional<std::string> load(const std::string& url) = 0;
  // Runs the extraction question; its JSON result comes back as a PageAnswer.
  virtual void ask_page(bool timed_out) = 0;
  // "about:blank", and the window hidden.
  virtual void park() = 0;
  virtual void show() = 0;
  // One TimeUp for `id` after `limit_ms`.
  virtual void start_time_limit(std::uint64_t id, std::uint64_t limit_ms) = 0;
  virtual void write_line(const std::string& line) = 0;
  virtual double unix_time_ms() = 0;
  // The address of the document the view shows now, as the view itself
  // knows it: what a Response reports, whatever the page's script says.
  virtual std::string current_address() = 0;
  // The address check: none when it passes, else the refusal's text.
  virtual std::optional<std::string> refusal(const std::string& url) = 0;
};

struct RequestEvent {
  web::RenderRequest request;
};
struct SettledEvent {
  std::string why;
  std::uint64_t settle_ms = 0;
};
struct PageAnswerEvent {
  std::string json;
  bool timed_out = false;
};
struct TimeUpEvent {
  std::uint64_t id = 0;
};
using RendererEvent = std::variant<RequestEvent, SettledEvent, PageAnswerEvent, TimeUpEvent>;

// Addresses the navigation rule refused during the current page; appended
// from the navigation callback.
class BlockedList {
 public:
  void add(std::string address);
  void clear();
  std::vector<std::string> copy();

 private:
  std::mutex mutex_;
  std::vector<std::string> addresses_;
};

class RendererMachine {
 public:
  RendererMachine(RendererView& view, BlockedList& blocked) : view_(view), blocked_(blocked) {}

  std::string hello() const;  // the started Hello line
  void handle(const RendererEvent& event);
  bool idle() const { return state_ == State::idle; }

 private:
  enum class State { idle, loading, finishing };
  void on_request(const web::RenderRequest& request);
  void on_settled(const SettledEvent& settled);
  void on_time_up(std::uint64_t id);
  void on_answer(const PageAnswerEvent& answer);
  void fail(std::uint64_t id, const std::string& error);

  RendererView& view_;
  BlockedList& blocked_;
  State state_ = State::idle;
  std::uint64_t current_id_ = 0;
  double started_ms_ = 0;
  bool asking_ = false;
  std::string why_;
  std::uint64_t settle_ms_ = 0;
};

// "settled:<ms>:<why>" from the in-page script; none for other messages.
std::optional<SettledEvent> parse_page_message(std::string_view message);

// The page's own time limit: 2 to 60 seconds.
std::uint64_t clamp_limit_ms(std::uint64_t timeout_ms);

// Cut after the last character that begins within the first 8 MiB.
std::string cut_markup(std::string html);

}  // namespace zqv::web_render
