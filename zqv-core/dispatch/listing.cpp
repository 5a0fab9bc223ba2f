/*
 * Builds the boundary listing step by step and checks each declaration on the way in. An entry's
 * parameters and reply are turned into JSON by param_listing and reply_listing, which describe
 * types through the one types_ object that the events share. The first fault ends the call with an
 * error, and the entry or event is appended only after its checks have passed. value() then puts
 * the gathered parts together.
 */
#include "zqv-core/dispatch/listing.hpp"

#include <algorithm>

namespace zqv::dispatch {
namespace {

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::at_once: return "atOnce";
    case Mode::blocking: return "blocking";
    case Mode::awaiting: return "awaiting";
  }
  // Reached only by a value outside the enum; with no default case above, the compiler can warn
  // when a new mode isn't named.
  return "awaiting";
}

// `integer` is narrower than `number`: an example of 2.5 is a number but no integer.
bool is_kind(const json::Value& value, Kind kind) {
  switch (kind) {
    case Kind::string: return value.is_string();
    case Kind::boolean: return value.is_boolean();
    case Kind::integer: return value.is_number_integer();
    case Kind::number: return value.is_number();
    case Kind::array: return value.is_array();
    case Kind::object: return value.is_object();
    case Kind::any: return true;
  }
  return false;
}

// Whether a value of the shape is a text, or texts, outside any record.
bool is_text(const json::Shape& shape) {
  // Containers are followed to their element, so an optional list of strings counts as text. A
  // choice of names doesn't: its shape already tells what it holds.
  switch (shape.kind) {
    case json::Shape::Kind::string:
    case json::Shape::Kind::path: return true;
    case json::Shape::Kind::optional:
    case json::Shape::Kind::list:
    case json::Shape::Kind::set:
    case json::Shape::Kind::map: return is_text(shape.element());
    default: return false;
  }
}

}  // namespace

// Lists one parameter and, on success, also puts its example under its name in `example`, the
// object in which add_entry gathers a whole example call.
Result<json::Value> Listing::param_listing(std::string_view entry, const Param& param, json::Value& example) {
  const std::string which = "the example of '" + std::string(entry) + "' parameter '" + std::string(param.name) + "'";
  Result<json::Value> value = json::parse(param.example);
  // An optional parameter's example may be null: the call without it.
  const bool absent = !param.required && value && value->is_null();
  // Text that doesn't parse and JSON of the wrong kind share this error; `*value` is read only
  // once the parse is known to have worked.
  if (!value || !(is_kind(*value, param.kind) || absent))
    return fail(which + " isn't JSON of its kind (" + std::string(kind_name(param.kind)) +
                "): " + std::string(param.example));
  if (!param.type) return fail("'" + std::string(entry) + "' parameter '" + std::string(param.name) + "' has no type");
  if (param.text == json::TextKind::unset && is_text(param.type.shape()))
    return fail("'" + std::string(entry) + "' parameter '" + std::string(param.name) + "' doesn't say what it holds");
  // A null that stands for leaving the parameter out isn't a value of its type, so the type's
  // reader isn't tried on it.
  if (!absent) {
    Result<void> reads = param.type.reads(*value);
    if (!reads) return fail(which + " doesn't read as its type: " + reads.error().message());
  }
  ZQV_TRY(json::Value shape, types_.type(param.type.shape()));
  json::Value out{{"name", param.name},
                  {"type", kind_name(param.kind)},
                  {"required", param.required},
                  {"example", *value},
                  {"shape", std::move(shape)}};
  if (param.text != json::TextKind::unset) out["text"] = text_listing(param.text);
  // Moved only now because `out` above takes its own copy of the example.
  example[std::string(param.name)] = std::move(*value);
  return out;
}

Result<json::Value> Listing::reply_listing(std::string_view entry, const Returns& reply) {
  switch (reply.form()) {
    case Returns::Form::unnamed:
      return fail("'" + std::string(entry) + "' answers a Reply and names no form it answers");
    case Returns::Form::null: return json::Value("null");
    case Returns::Form::bytes: return json::Value("bytes");
    case Returns::Form::by_method: return json::Value("byMethod");
    case Returns::Form::never: return json::Value("never");
    case Returns::Form::value: break;
  }
  // Only the `value` form gets here; the others answered above with a fixed word in place of a
  // type.
  return types_.type(reply.type().shape());
}

Result<void> Listing::add_entry(std::string_view surface, std::string_view name, Mode mode, const About& about) {
  auto at = std::find_if(surfaces_.begin(), surfaces_.end(), [&](const auto& s) { return s.first == surface; });
  // insert may move the vector's elements, so `at` takes the iterator it returns. A linear search
  // over a vector keeps the surfaces in the order they were first added, which a map wouldn't.
  if (at == surfaces_.end()) at = surfaces_.insert(surfaces_.end(), {std::string(surface), json::Value::array()});
  json::Value& entries = at->second;
  // Names are unique within one surface only; two surfaces may both list the same name.
  for (const json::Value& listed : entries)
    if (listed["name"] == name) return fail(std::string(surface) + " lists '" + std::string(name) + "' twice");
  json::Value params = json::Value::array();
  json::Value example = json::Value::object();
  for (const Param& param : about.params) {
    ZQV_TRY(json::Value listed, param_listing(name, param, example));
    params.push_back(std::move(listed));
  }
  ZQV_TRY(json::Value reply, reply_listing(name, about.reply));
  // `reachable` is true exactly when app_only is empty; otherwise the reason itself follows as
  // `appOnly`.
  json::Value entry{{"name", name},
                    {"runs", mode_name(mode)},
                    {"params", std::move(params)},
                    {"example", std::move(example)},
                    {"reply", std::move(reply)},
                    {"reachable", about.app_only.empty()},
                    {"withinS", about.within.count()}};
  if (about.refusal) {
    // Checked before the type is listed, so a record or plain string can't pass as a refusal.
    if (about.refusal.shape().kind != json::Shape::Kind::names)
      return fail("'" + std::string(name) + "' refuses with something other than a choice of names");
    ZQV_TRY(entry["refusal"], types_.type(about.refusal.shape()));
  }
  if (!about.app_only.empty()) entry["appOnly"] = about.app_only;
  if (!about.kept.empty()) entry["kept"] = about.kept;
  entries.push_back(std::move(entry));
  return {};
}

Result<void> Listing::add_event(std::string_view name, const json::Shape* payload, std::string_view to,
                                std::string_view kept) {
  for (const json::Value& listed : events_)
    if (listed["name"] == name) return fail("the event '" + std::string(name) + "' is listed twice");
  // Both arms must have one type, hence the wrapped Result; an event without a payload lists the
  // string "null".
  ZQV_TRY(json::Value shape, payload ? types_.type(*payload) : Result<json::Value>(json::Value("null")));
  json::Value entry{{"name", name}, {"payload", std::move(shape)}, {"to", to}};
  if (!kept.empty()) entry["kept"] = kept;
  events_.push_back(std::move(entry));
  return {};
}

void Listing::add_constant(std::string_view name, json::Value value) {
  // Unlike entries and events, a constant added again under the same name replaces the earlier one
  // without an error.
  constants_[std::string(name)] = std::move(value);
}

json::Value Listing::value() const {
  // Works on copies and changes nothing, so it can be called more than once and between additions.
  json::Value surfaces = json::Value::array();
  for (const auto& [name, entries] : surfaces_) surfaces.push_back({{"name", name}, {"entries", entries}});
  return {
      {"surfaces", std::move(surfaces)}, {"records", types_.records()}, {"events", events_}, {"constants", constants_}};
}

}  // namespace zqv::dispatch
