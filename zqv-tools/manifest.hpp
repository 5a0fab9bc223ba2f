#pragma once
// A sandboxed tool's folder: "tool.json", a signed manifest, and
// "server.wasm", the component it names. Every check made before the tool
// runs or is installed; each refusal is one sentence (the Error's message)
// that begins with the file's name where it is about a file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-skills/envelope.hpp"

namespace zqv::tools {

// The largest component this app runs.
inline constexpr std::uint64_t kMaxComponentSize = 4 * 1024 * 1024;
// The largest "tool.json" read: far above any real manifest.
inline constexpr std::uint64_t kMaxManifestFileSize = 1024 * 1024;

inline constexpr std::string_view kManifestFile = "tool.json";
inline constexpr std::string_view kComponentFile = "server.wasm";

struct Component {
  std::string path;  // always "server.wasm"
  std::uint64_t size = 0;
  std::string digest;  // "sha256:" + 64 lowercase hex digits
  friend bool operator==(const Component&, const Component&) = default;
};
inline json::Fields<Component> describe(json::Tag<Component>) {
  return json::Fields<Component>("Component")
      .req("path", &Component::path)
      .req("size", &Component::size)
      .req("digest", &Component::digest)
      .deny_unknown();
}

struct Allow {
  std::vector<std::string> http;  // granted addresses, canonical form
  friend bool operator==(const Allow&, const Allow&) = default;
};
inline json::Fields<Allow> describe(json::Tag<Allow>) {
  return json::Fields<Allow>("Allow").def("http", &Allow::http).deny_unknown();
}

// Which of the component's tools are offered (empty: all) and which are
// marked for asking.
struct Limits {
  std::vector<std::string> only;
  std::vector<std::string> ask;
  friend bool operator==(const Limits&, const Limits&) = default;
};
inline json::Fields<Limits> describe(json::Tag<Limits>) {
  return json::Fields<Limits>("Limits").def("only", &Limits::only).def("ask", &Limits::ask).deny_unknown();
}

struct Tool {
  std::uint32_t schema = 0;
  std::string item;
  std::string version;
  std::string server;  // the MCP server name
  Component component;
  Allow allow;
  Limits tools;
  friend bool operator==(const Tool&, const Tool&) = default;
};
inline json::Fields<Tool> describe(json::Tag<Tool>) {
  return json::Fields<Tool>("Tool")
      .req("schema", &Tool::schema)
      .req("item", &Tool::item)
      .req("version", &Tool::version)
      .req("server", &Tool::server)
      .req("component", &Tool::component)
      .req("allow", &Tool::allow)
      .def("tools", &Tool::tools)
      .deny_unknown();
}

struct ToolManifest {
  Tool tool;
  std::string digest;  // the approval digest: "sha256:" of the manifest text as signed
};

struct LoadedTool {
  ToolManifest manifest;
  std::string component;  // the bytes of "server.wasm"
};

using skills::NeedsNewerApp;
using ManifestRead = std::variant<ToolManifest, NeedsNewerApp>;

// 1 to 32 bytes of a-z, 0-9 and "-", not starting with "-".
bool is_valid_server_name(std::string_view text);
// Exactly "sha256:" and 64 characters 0-9 or a-f.
bool is_sha256_digest_text(std::string_view text);

// Opens "tool.json" as stored (a signed envelope) and checks its record.
Result<ManifestRead> read_tool_manifest(std::string_view envelope, const std::vector<std::string>& trusted_keys);

// Whether the bytes are the component the manifest names (size, then digest).
Result<void> check_tool_component(const ToolManifest& manifest, std::string_view bytes);

// Reads and checks a tool folder against the digest the person approved; the
// component is not looked at before the manifest is the approved one.
Result<LoadedTool> load_tool_folder(const std::filesystem::path& folder, const std::vector<std::string>& trusted_keys,
                                    std::string_view approved);

// Whether the manifest is the one of the item the role was started for.
Result<void> check_tool_item(const ToolManifest& manifest, std::string_view item);

}  // namespace zqv::tools
