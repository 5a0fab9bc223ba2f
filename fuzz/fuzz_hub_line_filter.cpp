// The filter on the front end's lines to the agent: any line gets an answer.
#include <cstdint>
#include <string_view>

#include "zqv-hub/protocol/general_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  static const zqv::hub::AllowedFolders folders{"/home/u/.marrowby/workspace", {"/home/u/projects"}};
  (void)zqv::hub::check_general_mode_line(line, folders);
  (void)zqv::hub::install_confirmation(line);
  return 0;
}
