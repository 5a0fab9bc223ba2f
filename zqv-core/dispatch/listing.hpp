#pragma once
// The boundary listing: every entry of every surface's table (name, how it
// runs, its parameters with their kinds, types and examples, its reply,
// whether the page reaches it), every record those types name with its
// fields, every event, and the constants the page shares with the app, as
// one JSON value. The build writes it from the tables themselves; the
// page's check, its typed contract, the sweep and the docs read it.

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/event.hpp"
#include "zqv-core/dispatch/shape_listing.hpp"
#include "zqv-core/dispatch/table.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::dispatch {

class Listing {
 public:
  // Adds a table's entries to its surface. Fails for a name the surface
  // already lists, for an example that isn't JSON of its parameter's kind or
  // doesn't read as its type, and for a type the records can't list.
  template <class Context, class CallT>
  Result<void> add(const Table<Context, CallT>& table) {
    for (const auto& [name, entry] : table.entries())
      ZQV_CHECK(add_entry(table.surface(), name, entry.mode(), entry.about()));
    return {};
  }
  // Adds one entry that isn't in a table (a declared command).
  Result<void> add_entry(std::string_view surface, std::string_view name, Mode mode, const About& about);
  // Adds an event with its payload's type (JSON null for void). Fails for a
  // name already listed and for a type the records can't list.
  template <class Payload>
  Result<void> add(const Event<Payload>& event) {
    if constexpr (std::is_void_v<Payload>) return add_event(event.name, nullptr, event.to, event.kept);
    else return add_event(event.name, &json::shape_of<Payload>(), event.to, event.kept);
  }
  void add_constant(std::string_view name, json::Value value);

  // {"surfaces": [{"name", "entries": [...]}, ...], "records": {...}, "events": [...], "constants": {...}}.
  json::Value value() const;

 private:
  Result<json::Value> param_listing(std::string_view entry, const Param& param, json::Value& example);
  Result<json::Value> reply_listing(std::string_view entry, const Returns& reply);
  // `payload` null: the payload is JSON null.
  Result<void> add_event(std::string_view name, const json::Shape* payload, std::string_view to, std::string_view kept);

  ShapeListing types_;
  std::vector<std::pair<std::string, json::Value>> surfaces_;  // in the order first added
  json::Value events_ = json::Value::array();
  json::Value constants_ = json::Value::object();
};

}  // namespace zqv::dispatch
