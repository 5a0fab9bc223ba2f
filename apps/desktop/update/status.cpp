#include "apps/desktop/update/status.hpp"

namespace zqv::update {

std::string update_status_to_json(const UpdateStatus& status) {
  // Texts, numbers, flags and a problem's plain values: nothing in the record
  // can fail to write.
  Result<std::string> text = json::write_compact(status);
  return text ? std::move(text).value() : std::string("null");
}

}  // namespace zqv::update
