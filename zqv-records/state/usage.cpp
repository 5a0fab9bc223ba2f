/*
 * Reads File through its field description, passing reading errors on unchanged.
 */
#include "zqv-records/state/usage.hpp"

namespace zqv::runtime::usage {

Result<File> read_usage_file(std::string_view text) { return json::read<File>(text); }

}  // namespace zqv::runtime::usage
