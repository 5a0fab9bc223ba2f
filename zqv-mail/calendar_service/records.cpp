/*
 * Keeps a problem list free of repeats by searching it before each append.
 */
#include "zqv-mail/calendar_service/records.hpp"

#include <algorithm>

namespace zqv::mail {

void add_problem_once(std::vector<Problem>& problems, Problem problem) {
  if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(std::move(problem));
}

}  // namespace zqv::mail
