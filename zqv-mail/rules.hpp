#pragma once
// Ranking a cached message by fixed rules, without a model.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-mail/store.hpp"

namespace zqv::mail {

struct RuleContext {
  std::vector<std::string> own_addresses;   // lower case
  std::vector<std::string> correspondents;  // compared exactly
  std::function<bool(std::string_view message_id)> wrote;
};

struct RuleVerdict {
  std::vector<std::string> reasons;
  std::string label;
  int score = 0;
};

RuleVerdict rule_priority(const MessageRow& row, const RuleContext& context);

}  // namespace zqv::mail
