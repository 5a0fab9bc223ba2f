#include "zqv-mail/calendar_service/detail/records.hpp"

#include <algorithm>

namespace zqv::mail {

void add_problem_once(std::vector<std::string>& problems, std::string text) {
  if (std::find(problems.begin(), problems.end(), text) == problems.end()) problems.push_back(std::move(text));
}

}  // namespace zqv::mail
