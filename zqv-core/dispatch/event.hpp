#pragma once
// An event the app sends to its pages, declared with the type of its
// payload: the listing shows the payload's shape (and the page's contract
// types its listeners by it), and a sender writes the payload through the
// declaration, so the compiler holds the sender to that type.
//
//   inline constexpr dispatch::Event<Reachability> kLinksEvent{"gateway://links"};
//   inline constexpr dispatch::Event<void> kChangedEvent{"schedule://changed"};  // payload: null
//   if (Result<std::string> text = dispatch::event_payload(kLinksEvent, links))
//     app.emit_all(kLinksEvent.name, std::move(*text));

#include <string>
#include <string_view>
#include <type_traits>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::dispatch {

// The `to` of an event that every window gets.
inline constexpr std::string_view kEveryWindow = "every window";

// `Payload` is a type with a JSON codec, or void for an event whose payload
// is null.
template <class Payload>
struct Event {
  std::string_view name;
  // The label of the one window that gets it, or kEveryWindow.
  std::string_view to = kEveryWindow;
  // Set: the page doesn't listen to it, which stays for this reason.
  std::string_view kept = {};
};

// The payload as the page's listeners receive it: compact JSON, a record's
// keys in their declared order.
template <class Payload>
Result<std::string> event_payload(const Event<Payload>&, const std::type_identity_t<Payload>& payload) {
  return json::write_compact(payload);
}
inline std::string event_payload(const Event<void>&) { return "null"; }

}  // namespace zqv::dispatch
