#pragma once
// The "--skills" role: an MCP server that gives the agent the person's skills
// (load_skill, read_skill_file), reading the skills index afresh on every
// request.

#include <string>
#include <vector>

namespace zqv::skills {

// Runs the role on standard input and output; the exit code: 0 at the end of
// input, 1 when reading or writing fails, 2 when "ZQV_SKILLS_INDEX" is not
// set. `trusted_keys` are the only keys packs are verified against.
int skills_main(const std::vector<std::string>& trusted_keys);

}  // namespace zqv::skills
