#include "zqv-core/dispatch/params.hpp"

#include <algorithm>

#include "zqv-core/problem/problem.hpp"

namespace zqv::dispatch {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::string: return "string";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::number: return "number";
    case Kind::array: return "array";
    case Kind::object: return "object";
    case Kind::any: return "any";
  }
  return "any";
}

Result<const json::Value*> Params::member(std::string_view name, Kind kind) const {
  const auto declared =
      std::find_if(declared_.begin(), declared_.end(), [&](const Param& p) { return p.name == name; });
  if (declared == declared_.end())
    return fail(Problem("internal").with_detail("parameter '" + std::string(name) + "' isn't declared").into_error());
  if (kind != Kind::any && declared->kind != Kind::any && declared->kind != kind)
    return fail(Problem("internal")
                    .with_detail("parameter '" + std::string(name) + "' is declared as " +
                                 std::string(kind_name(declared->kind)) + " but read as " +
                                 std::string(kind_name(kind)))
                    .into_error());
  if (!values_.is_object()) return nullptr;
  auto it = values_.find(name);
  if (it == values_.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> Params::required_text(std::string_view name) const {
  ZQV_TRY(std::string text, required<std::string>(name));
  if (text.empty()) return fail(missing(name));
  return text;
}

Result<bool> Params::flag(std::string_view name) const {
  ZQV_TRY(const json::Value* value, member(name, Kind::boolean));
  return value && value->is_boolean() && value->get<bool>();
}

Error Params::mismatch(std::string_view name, const Error& reason) {
  return Problem::bad_request_owned("parameter '" + std::string(name) + "': " + reason.message()).into_error();
}

Error Params::missing(std::string_view name) {
  return Problem::bad_request_owned("missing parameter '" + std::string(name) + "'").into_error();
}

}  // namespace zqv::dispatch
