#include "zqv-runtime/manager/api_table.hpp"

namespace zqv::runtime {

void add_local_server_methods(HandlerTable&) {}

}  // namespace zqv::runtime
