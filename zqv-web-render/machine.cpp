#include "zqv-web-render/detail/machine.hpp"

#include <algorithm>

#include "zqv-core/json/value.hpp"

namespace zqv::web_render {
namespace {

constexpr std::size_t kMarkupCap = 8u << 20;

// The page's answer is a JSON string holding the JSON object of the in-page
// extraction. Usable when it comes from a document opened for this request.
std::optional<json::Value> usable_answer(const std::string& answer, double started_ms) {
  Result<json::Value> outer = json::parse(answer);
  if (!outer || !outer->is_string()) return std::nullopt;
  Result<json::Value> inner = json::parse(outer->get_ref<const std::string&>());
  if (!inner || !inner->is_object()) return std::nullopt;
  const auto url = inner->find("url");
  if (url != inner->end() && url->is_string() && url->get_ref<const std::string&>() == "about:blank")
    return std::nullopt;
  const auto origin = inner->find("origin");
  if (origin == inner->end() || !origin->is_number()) return std::nullopt;
  if (origin->get<double>() < started_ms - 100) return std::nullopt;
  return std::move(*inner);
}

std::string string_member(const json::Value& value, const char* key) {
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void BlockedList::add(std::string address) {
  std::lock_guard lock(mutex_);
  addresses_.push_back(std::move(address));
}

void BlockedList::clear() {
  std::lock_guard lock(mutex_);
  addresses_.clear();
}

std::vector<std::string> BlockedList::copy() {
  std::lock_guard lock(mutex_);
  return addresses_;
}

std::optional<SettledEvent> parse_page_message(std::string_view message) {
  if (message.size() < 8 || !message.starts_with("settled:")) return std::nullopt;
  std::string_view rest = message.substr(8);
  SettledEvent settled;
  std::string_view number = rest;
  settled.why = "quiet";
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    number = rest.substr(0, colon);
    settled.why = std::string(rest.substr(colon + 1));
  }
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint64_t value = 0;
  bool valid = !number.empty();
  for (const char c : number) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      valid = false;
      break;
    }
    value = value * 10 + digit;
  }
  settled.settle_ms = valid ? value : 0;
  return settled;
}

std::uint64_t clamp_limit_ms(std::uint64_t timeout_ms) { return std::clamp<std::uint64_t>(timeout_ms, 2000, 60000); }

std::string cut_markup(std::string html) {
  if (html.size() <= kMarkupCap) return html;
  // Back to the first byte of the character at the cap, then keep it whole.
  std::size_t start = kMarkupCap;
  while (start > 0 && (static_cast<unsigned char>(html[start]) & 0xC0) == 0x80) --start;
  if (start == kMarkupCap) {
    html.resize(kMarkupCap);
    return html;
  }
  std::size_t end = start + 1;
  while (end < html.size() && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) ++end;
  html.resize(end);
  return html;
}

std::string RendererMachine::hello() const { return web::serialize_hello({true, "WebKitGTK", ""}); }

void RendererMachine::fail(std::uint64_t id, const std::string& error) {
  web::RenderResponse response;
  response.id = id;
  response.error = error;
  view_.write_line(web::serialize_response(response));
}

void RendererMachine::handle(const RendererEvent& event) {
  if (const auto* request = std::get_if<RequestEvent>(&event)) return on_request(request->request);
  if (const auto* settled = std::get_if<SettledEvent>(&event)) return on_settled(*settled);
  if (const auto* time_up = std::get_if<TimeUpEvent>(&event)) return on_time_up(time_up->id);
  on_answer(std::get<PageAnswerEvent>(event));
}

void RendererMachine::on_request(const web::RenderRequest& request) {
  if (state_ != State::idle) return fail(request.id, "busy");
  if (std::optional<std::string> refused = view_.refusal(request.url)) return fail(request.id, *refused);
  blocked_.clear();
  started_ms_ = view_.unix_time_ms();
  state_ = State::loading;
  current_id_ = request.id;
  asking_ = false;
  view_.show();
  if (std::optional<std::string> error = view_.load(request.url)) {
    state_ = State::idle;
    view_.park();
    return fail(request.id, "couldn't open it: " + *error);
  }
  view_.start_time_limit(request.id, clamp_limit_ms(request.timeout_ms));
}

void RendererMachine::on_settled(const SettledEvent& settled) {
  if (state_ == State::idle || asking_) return;
  state_ = State::finishing;
  why_ = settled.why;
  settle_ms_ = settled.settle_ms;
  asking_ = true;
  view_.ask_page(false);
}

void RendererMachine::on_time_up(std::uint64_t id) {
  if (state_ == State::idle || id != current_id_ || asking_) return;
  asking_ = true;
  state_ = State::finishing;
  why_ = "timeout";
  settle_ms_ = 0;
  view_.ask_page(true);
}

void RendererMachine::on_answer(const PageAnswerEvent& answer) {
  if (state_ == State::idle) return;
  std::optional<json::Value> page = usable_answer(answer.json, started_ms_);
  if (!page) {
    if (answer.timed_out) {
      state_ = State::idle;
      view_.park();
      return fail(current_id_, "The page didn't open.");
    }
    asking_ = false;
    return;
  }
  web::RenderResponse response;
  response.id = current_id_;
  response.ok = true;
  response.why = state_ == State::finishing ? why_ : "quiet";
  response.settle_ms = state_ == State::finishing ? settle_ms_ : 0;
  response.html = cut_markup(string_member(*page, "html"));
  response.final_url = view_.current_address();
  response.blocked = blocked_.copy();
  state_ = State::idle;
  view_.park();
  response.title = string_member(*page, "title");
  view_.write_line(web::serialize_response(response));
}

}  // namespace zqv::web_render
