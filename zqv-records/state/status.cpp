/*
 * Indexes a label table by the variant's active alternative, so the labels must follow
 * ServerState's declaration order.
 */
#include "zqv-records/state/status.hpp"

namespace zqv::runtime {

std::string_view server_state_label(const ServerState& state) {
  static constexpr std::string_view kLabels[] = {"notSetUp", "stopped", "starting", "ready", "error"};
  static_assert(std::size(kLabels) == std::variant_size_v<ServerState>);
  return kLabels[state.index()];
}

}  // namespace zqv::runtime
