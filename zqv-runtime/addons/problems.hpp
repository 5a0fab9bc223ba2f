#pragma once
// The add-on problems that several steps report, worded once.

#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime::addons {

// "addonUnknown", param "id": the id or the whole reference as it was given.
Failure addon_unknown(std::string_view id);

// "skillsFull", param "max": more skills than enabled packs may have.
Failure skills_full();

}  // namespace zqv::runtime::addons
