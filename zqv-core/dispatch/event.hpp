#pragma once
// An event the app sends to its pages, as the boundary listing shows it.
//
//   inline constexpr dispatch::Event kLinksEvent{"gateway://links", "ChatLinks"};
//   app.emit_all(kLinksEvent.name, payload);

#include <string_view>

namespace zqv::dispatch {

struct Event {
  std::string_view name;
  // What the payload is: a record's name or a short description.
  std::string_view payload;
  // Which windows get it.
  std::string_view to = "every window";
  // Set: the page doesn't listen to it, which stays for this reason.
  std::string_view kept = {};
};

}  // namespace zqv::dispatch
