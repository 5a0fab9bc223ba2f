#pragma once
// The frame's settings of each tool role of this executable: identity,
// instructions and the rules in which the roles differ.

#include <string_view>

#include "zqv-mcp/frame.hpp"

namespace zqv::mcp::profiles {

RoleProfile web();
RoleProfile media();
RoleProfile docs();
RoleProfile skills();
RoleProfile schedule();
RoleProfile mail();
RoleProfile tools(std::string_view item);

}  // namespace zqv::mcp::profiles
