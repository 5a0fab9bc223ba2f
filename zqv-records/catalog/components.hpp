#pragma once
// The built-in components catalog ("data/components.json"): GPU builds of the
// local model server's programs and the language runtimes that add-ons use,
// per platform, with the archives that make them up.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

// This build's platform tag: the operating system and the processor
// architecture joined by "-". Catalog entries name theirs the same way.
inline constexpr std::string_view kPlatformTag = "linux-x86_64";
inline constexpr std::string_view kPlatformOs = "linux";
inline constexpr std::string_view kPlatformArch = "x86_64";

enum class ComponentKind {
  backend,  // the local model server's programs for a GPU back end
  runtime,  // a language runtime that add-ons use
};
inline json::Names<ComponentKind> describe(json::Tag<ComponentKind>) { return {"backend", "runtime"}; }

// The program folders and environment that go with a component.
struct Provides {
  // Folders of the unpacked component, relative to it, put on the program
  // search path; "" is the component's folder itself.
  std::vector<std::string> bin_dirs;
  std::map<std::string, std::string> env;
  bool empty() const { return bin_dirs.empty() && env.empty(); }
  friend bool operator==(const Provides&, const Provides&) = default;
};
inline json::Fields<Provides> describe(json::Tag<Provides>) {
  return json::Fields<Provides>("Provides")
      .def("binDirs", &Provides::bin_dirs)
      .def("env", &Provides::env)
      .deny_unknown();
}

// One archive of a component.
struct ComponentFile {
  std::string name;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const ComponentFile&, const ComponentFile&) = default;
};
inline json::Fields<ComponentFile> describe(json::Tag<ComponentFile>) {
  return json::Fields<ComponentFile>("ComponentFile")
      .req("name", &ComponentFile::name)
      .req("url", &ComponentFile::url)
      .req("size", &ComponentFile::size)
      .req("sha256", &ComponentFile::sha256);
}

// One build of one component for one platform. The id is a family, "-" and
// a dotted version ("cuda-13.4", "python-3.13.14").
//
// Written (to the front end) with "minDriver" and "entry" left out when
// absent and "provides" left out when it holds nothing.
struct Component {
  std::string id;
  ComponentKind kind = ComponentKind::backend;
  std::string backend;  // the GPU back end a backend build serves ("CUDA"); empty for runtimes
  std::string label;
  std::string platform;
  std::optional<std::uint32_t> min_driver;  // lowest NVIDIA driver major version
  std::optional<std::string> entry;         // the main program, relative to the component folder
  Provides provides;
  std::vector<ComponentFile> files;
  friend bool operator==(const Component&, const Component&) = default;
};
inline json::Fields<Component> describe(json::Tag<Component>) {
  return json::Fields<Component>("Component")
      .req("id", &Component::id)
      .def("kind", &Component::kind)
      .def("backend", &Component::backend)
      .req("label", &Component::label)
      .req("platform", &Component::platform)
      .def("minDriver", &Component::min_driver, json::omit_none)
      .def("entry", &Component::entry, json::omit_none)
      .def("provides", &Component::provides, json::omit_empty)
      .req("files", &Component::files);
}

// A component's id read as family and version: "python-3.13.14" is the
// family "python" with version {3, 13, 14}. The family is lower-case letters
// and digits before the first "-", then dot-separated 32-bit numbers ("+"
// allowed in front). None when the id breaks any of that.
struct ComponentVersion {
  std::string family;
  std::vector<std::uint64_t> version;
};
std::optional<ComponentVersion> parse_component_id(std::string_view id);

namespace components {

struct Catalog {
  std::vector<Component> components;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};
inline json::Fields<Catalog> describe(json::Tag<Catalog>) {
  return json::Fields<Catalog>("Catalog").req("components", &Catalog::components);
}

// Reads a components catalog document; only white space may follow it.
Result<Catalog> read_components_catalog(std::string_view text);

// The built-in catalog, parsed on first use and shared read-only. A built-in
// text that does not read is a defect of the build: the program stops.
const Catalog& builtin_components_catalog();

// Among the runtime components for `platform` whose id reads as `family`
// and a version, the one with the highest version; null when there is none.
const Component* best_runtime_component(const Catalog& catalog, std::string_view family, std::string_view platform);

// The component with this id for `platform`; null when there is none.
const Component* find_component(const Catalog& catalog, std::string_view id, std::string_view platform);

}  // namespace components
}  // namespace zqv::runtime
