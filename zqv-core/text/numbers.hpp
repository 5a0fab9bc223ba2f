#pragma once
// Numbers written for a reader: the tools' answers to the model say sizes
// and counts with their thousands grouped.

#include <cstdint>
#include <string>

namespace zqv::text {

// The number in decimal with a comma between each group of three digits
// ("1,234,567").
std::string group_thousands(std::uint64_t n);

}  // namespace zqv::text
