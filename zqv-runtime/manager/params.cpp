#include "zqv-runtime/manager/detail/params.hpp"

namespace zqv::runtime {

const json::Value* Params::member(std::string_view name) const {
  if (!params_.is_object()) return nullptr;
  auto it = params_.find(name);
  if (it == params_.end() || it->is_null()) return nullptr;
  return &*it;
}

Error Params::mismatch(std::string_view name, const Error& reason) {
  return Problem::bad_request_owned("parameter '" + std::string(name) + "': " + reason.message()).into_error();
}

Error Params::missing(std::string_view name) {
  return Problem::bad_request_owned("missing parameter '" + std::string(name) + "'").into_error();
}

}  // namespace zqv::runtime
