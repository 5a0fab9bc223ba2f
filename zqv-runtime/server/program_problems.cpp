/*
 * Builds the problems reported when a llama.cpp program is absent, refuses an argument or finds
 * its model file damaged. The first two carry the build the app expects as a parameter; the last
 * is recognised from the text of the output.
 */
#include "zqv-runtime/server/program_problems.hpp"

#include <system_error>

#include "zqv-runtime/server/launch_args.hpp"

namespace zqv::runtime::server {

Problem runtime_missing(const std::filesystem::path& program, std::string detail) {
  // For "/opt/llama/tool" the path is the whole of it, the program "tool" and the folder
  // "/opt/llama".
  return Problem("runtimeMissing")
      .with_path_param("path", program)
      .with_path_param("program", program.filename())
      .with_path_param("folder", program.parent_path())
      .with_string_param("build", std::string(kLlamaCppBuild))
      .with_detail(std::move(detail));
}

Problem runtime_too_old(const std::filesystem::path& program, std::string argument, std::string detail) {
  return Problem("runtimeTooOld")
      .with_path_param("program", program.filename())
      .with_string_param("argument", std::move(argument))
      .with_string_param("build", std::string(kLlamaCppBuild))
      .with_detail(std::move(detail));
}

std::optional<Problem> damaged_model(const std::vector<std::string>& lines) {
  // The first line holding either phrase wins and becomes the whole detail.
  for (const std::string& line : lines) {
    if (line.find("corrupted or incomplete") != std::string::npos ||
        line.find("not within the file bounds") != std::string::npos) {
      return Problem("modelFileDamaged").with_detail(line);
    }
  }
  return std::nullopt;
}

bool program_absent(const std::filesystem::path& program) {
  // With an error code passed in, a failed lookup gives a plain answer instead of throwing.
  std::error_code ec;
  return !std::filesystem::exists(program, ec);
}

}  // namespace zqv::runtime::server
