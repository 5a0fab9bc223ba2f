#pragma once
// Signed envelopes made with keys and signatures of the real minisign program.

#include <string>
#include <vector>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/minisign.hpp"

namespace zqv::skills::test {

using zqv::test::Minisign;

inline std::string envelope(const std::string& payload, const std::vector<std::string>& signatures) {
  json::Value sigs = json::Value::array();
  for (const std::string& s : signatures) sigs.push_back(s);
  return json::to_compact(json::Value{{"payload", crypto::base64_encode(payload)}, {"signatures", sigs}});
}

}  // namespace zqv::skills::test
