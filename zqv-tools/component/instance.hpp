#pragma once
// Instantiating a component over core instances: its imports bound to the
// functions and resources a host offers, its canonical functions turned into
// core host functions (lower) and host-callable functions (lift), one resource
// table per instance. A `Linked` component is prepared once; every run makes a
// new `Instance` in a new core store.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-tools/component/abi.hpp"
#include "zqv-tools/component/binary.hpp"
#include "zqv-tools/engine/core.hpp"

namespace zqv::tools::component {

// A resource the host defines, as a component names it: the interface
// (without its version) and the resource's name.
struct ResourceName {
  std::string interface;
  std::string name;
  friend bool operator==(const ResourceName&, const ResourceName&) = default;
};

// What a host function sees of the run.
class HostCall {
 public:
  virtual ~HostCall() = default;
  // The resource identity a function's type gave a host resource, so a host
  // function can make handles of it.
  virtual std::uint32_t resource_id(const ResourceName& name) const = 0;
};

using HostFunction = std::function<Result<std::vector<Value>>(HostCall&, const std::vector<Value>& args)>;

// The interfaces a host offers to components.
class Host {
 public:
  virtual ~Host() = default;
  // The version of an interface the host serves for a component that asks for
  // `version`, or none when it doesn't serve it.
  virtual bool serves(std::string_view interface, std::string_view version) const = 0;
  virtual const HostFunction* function(std::string_view interface, std::string_view name) const = 0;
  virtual bool has_resource(std::string_view interface, std::string_view name) const = 0;
  // A component dropped its last handle to a host resource.
  virtual void drop(const ResourceName& resource, std::uint32_t rep) = 0;
};

// A component read and its core modules compiled.
struct Compiled {
  Component component;
  std::vector<core::Module> modules;
};

// Reads and compiles a component; the errors are the reasons alone.
Result<std::shared_ptr<const Compiled>> compile_component(std::string_view bytes);

// A function a component exports, with its resolved type.
struct ExportedFunction {
  std::vector<TypeRef> params;
  TypeRef result;  // null: no result
};

class Instance {
 public:
  virtual ~Instance() = default;
  // The type of a function of an exported instance, or none.
  virtual std::optional<ExportedFunction> function_type(std::string_view instance, std::string_view name) const = 0;
  // Calls it; errors are traps and failed checks.
  virtual Result<std::optional<Value>> call(std::string_view instance, std::string_view name,
                                            const std::vector<Value>& args) = 0;
};

// Whether the host offers everything the component imports, checked without
// running any of its code ("import `wasi:http/types@0.2.0` isn't offered").
Result<void> check_imports(const Compiled& compiled, const Host& host);

// The names in an instance the component exports, or none when it exports no
// instance of that name; found without running any of its code.
std::optional<std::vector<std::string>> exported_instance_members(const Compiled& compiled, std::string_view name);

// What one run may make, and the memory it has left. Initial sizes are
// charged when a core instance is made, and each memory may then grow by what
// is left; `exceeded` tells that the budget refused memory (a call that fails
// with a memory at its cap counts as refused). A table holds at most
// `max_table_elements`, from the start and after any table.grow.
struct Budget {
  std::uint64_t memory_left = 64ull * 1024 * 1024;
  bool exceeded = false;
  std::uint32_t instances_left = 100;
  std::uint32_t tables_left = 100;
  std::uint32_t memories_left = 16;
  std::uint64_t max_table_elements = 100'000;
};

// Instantiates the component in a new store with the host's interfaces; the
// component's start-up code runs. Errors: traps, failed checks, limits, missing
// imports ("import `wasi:http/types@0.2.0` isn't offered").
Result<std::unique_ptr<Instance>> instantiate(std::shared_ptr<const Compiled> compiled, Host& host, Budget& budget);

// Splits "wasi:io/streams@0.2.12" into the interface and its version ("" when none).
std::pair<std::string_view, std::string_view> split_version(std::string_view name);

}  // namespace zqv::tools::component
