#pragma once
// What an add-on catalog item brings: its parts, each tagged by "kind". A
// part of a kind this version doesn't know reads as `UnknownPart` (its
// members dropped) and is written back as "kind": "unknown", so a catalog
// from a later version still reads.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::runtime::addons {

// How the app signs in to a remote server. Unknown texts read as `unknown`.
enum class RemoteAuth { none, oauth, unknown };
inline json::Names<RemoteAuth> describe(json::Tag<RemoteAuth>) {
  return json::Names<RemoteAuth>{"none", "oauth", "unknown"}.otherwise(RemoteAuth::unknown);
}

// The archive of a skill pack or a sandboxed server.
struct Package {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const Package&, const Package&) = default;
};
inline json::Fields<Package> describe(json::Tag<Package>) {
  return json::Fields<Package>("Package")
      .req("url", &Package::url)
      .req("size", &Package::size)
      .req("sha256", &Package::sha256);
}

// Limits on a server's tools; each list is written only when not empty.
struct ToolLimits {
  std::vector<std::string> only;  // the only tools offered; empty: no limit
  std::vector<std::string> ask;   // tools whose every call needs approval
  bool empty() const { return only.empty() && ask.empty(); }
  friend bool operator==(const ToolLimits&, const ToolLimits&) = default;
};
inline json::Fields<ToolLimits> describe(json::Tag<ToolLimits>) {
  return json::Fields<ToolLimits>("ToolLimits")
      .def("only", &ToolLimits::only, json::omit_empty)
      .def("ask", &ToolLimits::ask, json::omit_empty);
}

// What a sandboxed server is granted. Grants of kinds this version doesn't
// know are kept by name and written back after "http".
struct Grants {
  std::vector<std::string> http;  // web addresses the server may call
  std::map<std::string, json::Value> others;
  friend bool operator==(const Grants&, const Grants&) = default;
};
inline json::Fields<Grants> describe(json::Tag<Grants>) {
  return json::Fields<Grants>("Grants").def("http", &Grants::http, json::omit_empty).flatten(&Grants::others);
}

// One of the app's built-in tool servers ("documents", "web").
struct BuiltinPart {
  std::string server;
  friend bool operator==(const BuiltinPart&, const BuiltinPart&) = default;
};
inline json::Fields<BuiltinPart> describe(json::Tag<BuiltinPart>) {
  return json::Fields<BuiltinPart>("Builtin").req("server", &BuiltinPart::server);
}

// An MCP server the app reaches over the network.
struct RemoteServerPart {
  std::string server;  // the name it gets in the agent's configuration
  std::string url;
  RemoteAuth auth = RemoteAuth::none;
  ToolLimits tools;
  friend bool operator==(const RemoteServerPart&, const RemoteServerPart&) = default;
};
inline json::Fields<RemoteServerPart> describe(json::Tag<RemoteServerPart>) {
  return json::Fields<RemoteServerPart>("RemoteServer")
      .req("server", &RemoteServerPart::server)
      .req("url", &RemoteServerPart::url)
      .def("auth", &RemoteServerPart::auth)
      .def("tools", &RemoteServerPart::tools, json::omit_empty);
}

// A pack of skills to download.
struct SkillPackPart {
  Package package;
  std::vector<std::string> skills;
  friend bool operator==(const SkillPackPart&, const SkillPackPart&) = default;
};
inline json::Fields<SkillPackPart> describe(json::Tag<SkillPackPart>) {
  return json::Fields<SkillPackPart>("SkillPack")
      .req("package", &SkillPackPart::package)
      .req("skills", &SkillPackPart::skills);
}

// A WebAssembly tool server to download and run in the app's sandbox.
struct SandboxedServerPart {
  std::string server;
  Package package;
  Grants allow;
  ToolLimits tools;
  friend bool operator==(const SandboxedServerPart&, const SandboxedServerPart&) = default;
};
inline json::Fields<SandboxedServerPart> describe(json::Tag<SandboxedServerPart>) {
  return json::Fields<SandboxedServerPart>("SandboxedServer")
      .req("server", &SandboxedServerPart::server)
      .req("package", &SandboxedServerPart::package)
      .def("allow", &SandboxedServerPart::allow)
      .def("tools", &SandboxedServerPart::tools, json::omit_empty);
}

// A runtime component the item needs, by family ("python").
struct RuntimePart {
  std::string family;
  friend bool operator==(const RuntimePart&, const RuntimePart&) = default;
};
inline json::Fields<RuntimePart> describe(json::Tag<RuntimePart>) {
  return json::Fields<RuntimePart>("Runtime").req("family", &RuntimePart::family);
}

struct UnknownPart {
  friend bool operator==(const UnknownPart&, const UnknownPart&) = default;
};

using Part = std::variant<BuiltinPart, RemoteServerPart, SkillPackPart, SandboxedServerPart, RuntimePart, UnknownPart>;
inline json::Tagged<Part> describe(json::Tag<Part>) {
  return json::Tagged<Part>("Part", "kind")
      .variant<BuiltinPart>("builtin")
      .variant<RemoteServerPart>("remoteServer")
      .variant<SkillPackPart>("skillPack")
      .variant<SandboxedServerPart>("sandboxedServer")
      .variant<RuntimePart>("runtime")
      .variant<UnknownPart>("unknown")
      .otherwise<UnknownPart>();
}

}  // namespace zqv::runtime::addons
