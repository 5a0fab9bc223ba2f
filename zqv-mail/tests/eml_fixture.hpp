#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace zqv::mail::test {

// A sample message from the tests' data folder, as stored bytes.
inline std::string eml_fixture(const std::string& name) {
  std::ifstream in(std::string(ZQV_MAIL_TEST_DATA) + "/eml/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zqv::mail::test
