#pragma once
// Tests write requests as JSON text.

#include <gtest/gtest.h>

#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::shim::testing {

inline json::Value js(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error().full_text() << "\n" << text;
  return value ? std::move(*value) : json::Value();
}

}  // namespace zqv::shim::testing
