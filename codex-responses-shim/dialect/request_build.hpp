#pragma once
// What a dialect's request builder hands the shim.

#include <cstdint>
#include <string>

namespace zqv::shim {

struct RequestBuild {
  std::string body;                // compact JSON of the upstream request
  std::string model;               // the request's model name ("" when absent)
  std::uint64_t prompt_hash = 0;   // Messages only: the running prompt hash
  bool thinking_replayed = false;  // Messages only: earlier thinking blocks were kept
};

}  // namespace zqv::shim
