#pragma once
// The media role's one tool, create_image: picks the image model and its
// key, checks the pictures to change, asks the person first when the chat
// runs on a private model, calls the service and stores what comes back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-mcp/frame.hpp"
#include "zqv-media/config.hpp"
#include "zqv-media/detail/services.hpp"

namespace zqv::media {

struct MediaContext {
  std::filesystem::path app_folder;
  KeyReader read_key;
};

json::Value media_tool_list();

// A tool result, or the call error "Unknown tool: <name>".
mcp::CallOutcome call_media_tool(std::string_view name, const json::Value& arguments, const json::Value& meta,
                                 const MediaContext& context, mcp::Asker& asker);

json::Value run_create_image(const json::Value& arguments, const json::Value& meta, const MediaContext& context,
                             mcp::Asker& asker);

std::optional<Shape> parse_shape(std::string_view word);
std::string_view shape_name(Shape shape);
std::uint8_t parse_count(const json::Value* count);

// Where pictures to change may come from: the media folder, the app's
// workspace and the workspaces of "settings.json".
std::vector<std::filesystem::path> edit_roots(const std::filesystem::path& app_folder);

// The picture at `path` when it passes every check, else "Can't use {path}: {reason}".
std::variant<InputImage, std::string> load_edit_image(const std::string& path,
                                                      const std::vector<std::filesystem::path>& roots);

}  // namespace zqv::media
