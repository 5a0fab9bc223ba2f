#pragma once
// The "--media" role: an MCP server with the one tool create_image, each
// call on a thread of its own so that the person's answer to a question can
// still be read.

#include <filesystem>

#include "zqv-core/base/result.hpp"
#include "zqv-media/config.hpp"

namespace zqv::media {

// Runs the role on standard input and output; the exit code: 0 at the end
// of input, 1 when there is no app folder or reading or writing fails.
int media_main(const Result<std::filesystem::path>& app_folder, KeyReader read_key);

}  // namespace zqv::media
