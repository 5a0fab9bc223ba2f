#pragma once
// The text a successful search gives the agent: a dated header, the numbered
// hits, one line of advice, and the notes of a provider that failed first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-web/detail/tool_args.hpp"

namespace zqv::web {

struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// The computer's local date as "Tuesday 4 March 2025".
std::string today_text();

std::string format_search_answer(std::string_view query, std::string_view provider, std::optional<When> when,
                                 bool reused, const std::vector<SearchHit>& hits, const std::vector<std::string>& notes,
                                 std::string_view today);

}  // namespace zqv::web
