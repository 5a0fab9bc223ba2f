#pragma once
// Helpers shared by the runtime's record tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "zqv-core/json/record.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::runtime::testing {

// The message of reading T from `text`, or "(read)" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  Result<T> r = json::read<T>(text);
  return r ? "(read)" : r.error().message();
}

// The message of reading T from a parsed value, or "(read)".
template <class T>
std::string value_error(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  if (!value) return "(not JSON) " + value.error().message();
  Result<T> r = json::from_value<T>(*value);
  return r ? "(read)" : r.error().message();
}

// T read from `text`; the test fails when it doesn't read.
template <class T>
T must_read(std::string_view text) {
  Result<T> r = json::read<T>(text);
  if (r) return std::move(r).value();
  ADD_FAILURE() << r.error().message() << " in " << text;
  return T{};
}

// Compact text of the value form (keys sorted).
template <class T>
std::string value_text(const T& record) {
  return json::to_compact(json::to_value(record).value());
}

// `record` comes back unchanged through the compact, indented and value forms.
template <class T>
void expect_round_trip(const T& record, const char* what) {
  Result<std::string> compact = json::write_compact(record);
  Result<std::string> indented = json::write_indented(record);
  Result<json::Value> value = json::to_value(record);
  ASSERT_TRUE(compact && indented && value) << what;
  Result<T> from_compact = json::read<T>(*compact);
  Result<T> from_indented = json::read<T>(*indented);
  Result<T> from_value = json::from_value<T>(*value);
  ASSERT_TRUE(from_compact && from_indented && from_value) << what << ": " << *compact;
  EXPECT_TRUE(*from_compact == record) << what << ": " << *compact;
  EXPECT_TRUE(*from_indented == record) << what;
  EXPECT_TRUE(*from_value == record) << what;
}

// A file of the source tree's test data.
inline std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(ZQV_RUNTIME_TESTS_DIR) / "golden" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh folder, removed afterwards.
using zqv::test::TempDir;

inline void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zqv::runtime::testing
