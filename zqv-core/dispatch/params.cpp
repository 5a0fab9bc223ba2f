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

Result<const Param*> Params::declaration(std::string_view name, Kind kind) const {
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
  return &*declared;
}

Result<void> Params::same_type(const Param& declared, const json::Shape& read) {
  if (declared.kind == Kind::any || (declared.type && &declared.type.shape() == &read)) return {};
  return fail(Problem("internal")
                  .with_detail("parameter '" + std::string(declared.name) + "' is read as another type than declared")
                  .into_error());
}

const json::Value* Params::member(std::string_view name) const {
  if (!values_.is_object()) return nullptr;
  auto it = values_.find(name);
  if (it == values_.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> Params::required_text(std::string_view name) const {
  ZQV_TRY(std::string text, required<std::string>(name));
  if (!text.empty()) return text;
  ZQV_TRY(const Param* declared, declaration(name, Kind::string));
  return fail(missing(*declared));
}

Result<bool> Params::flag(std::string_view name) const {
  ZQV_TRY(std::optional<bool> value, loose_boolean(name));
  return value.value_or(false);
}

Result<std::optional<bool>> Params::loose_boolean(std::string_view name) const {
  ZQV_CHECK(declaration(name, Kind::boolean));
  const json::Value* value = member(name);
  if (!value || !value->is_boolean()) return std::optional<bool>();
  return std::optional<bool>(value->get<bool>());
}

Result<std::optional<std::string>> Params::loose_text(std::string_view name) const {
  ZQV_CHECK(declaration(name, Kind::string));
  const json::Value* value = member(name);
  if (!value || !value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(value->get<std::string>());
}

Error Params::mismatch(const Param& declared, const Error& reason) {
  if (!declared.wrong_text.empty()) return Problem::bad_request_owned(std::string(declared.wrong_text)).into_error();
  if (!declared.missing_text.empty()) return missing(declared);
  if (!declared.unreadable_text.empty()) return unreadable(declared.unreadable_text, reason);
  return Problem::bad_request_owned("parameter '" + std::string(declared.name) + "': " + reason.message()).into_error();
}

Error Params::missing(const Param& declared) {
  if (!declared.missing_text.empty())
    return Problem::bad_request_owned(std::string(declared.missing_text)).into_error();
  return Problem::bad_request_owned("missing parameter '" + std::string(declared.name) + "'").into_error();
}

Error Params::unreadable(std::string_view prefix, const Error& reason) {
  const std::string_view words = prefix.empty() ? std::string_view("the parameters can't be read: ") : prefix;
  return Problem::bad_request_owned(std::string(words) + reason.message()).into_error();
}

}  // namespace zqv::dispatch
