#pragma once
// Inside the component layer a refusal (a malformed component, a trap while
// crossing) unwinds to the public function that turns it into an error;
// nothing of it leaves the layer.

#include <string>
#include <utility>

#include "zqv-core/base/result.hpp"

namespace zqv::tools::component::detail {

struct Refusal {
  std::string reason;
};

[[noreturn]] inline void refuse(std::string reason) { throw Refusal{std::move(reason)}; }

template <class T>
T checked(Result<T> result) {
  if (!result) refuse(result.error().message());
  return std::move(*result);
}

}  // namespace zqv::tools::component::detail
