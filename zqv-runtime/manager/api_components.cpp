#include "zqv-runtime/manager/api_table.hpp"

namespace zqv::runtime {

void add_component_methods(HandlerTable&) {}

}  // namespace zqv::runtime
