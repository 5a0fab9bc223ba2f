#pragma once
// Core WebAssembly: compiling a module, instantiating it in a store with host
// functions, calling its exports and reaching its memories. Runs on wabt's
// portable interpreter, whose headers compile only as C++17: this header is
// the whole of it the rest of the program sees, so it stays C++17 and free of
// wabt.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zqv::tools::core {

enum class ValType : std::uint8_t { i32, i64, f32, f64, other };

// A plain value: the bits of an i32, i64, f32 or f64.
struct Val {
  ValType type = ValType::i32;
  std::uint64_t bits = 0;

  static Val of_i32(std::uint32_t value) { return {ValType::i32, value}; }
  static Val of_i64(std::uint64_t value) { return {ValType::i64, value}; }
  std::uint32_t i32() const { return static_cast<std::uint32_t>(bits); }
  std::uint64_t i64() const { return bits; }
};

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType& other) const { return params == other.params && results == other.results; }
  bool operator!=(const FuncType& other) const { return !(*this == other); }
};

enum class ExternKind : std::uint8_t { func, table, memory, global, tag };

struct ImportDecl {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncType func;  // for functions
};

struct ExportDecl {
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncType func;  // for functions
};

// Why an operation failed: a trap of the running code, or a refusal (a
// module that doesn't validate, an import that doesn't match).
struct Fault {
  std::string message;
  bool trap = false;
};

template <class T>
using Outcome = std::variant<T, Fault>;

// What a module defines itself (not what it imports), for limits.
struct Definitions {
  std::uint32_t memories = 0;
  std::uint64_t memory_bytes = 0;  // their initial sizes together
  std::uint32_t tables = 0;
  std::uint64_t largest_table = 0;  // initial elements
};

// A validated module, shared by every store that instantiates it.
class Module {
 public:
  struct Desc;
  explicit Module(std::shared_ptr<const Desc> desc);
  const std::vector<ImportDecl>& imports() const;
  const std::vector<ExportDecl>& exports() const;
  const Definitions& definitions() const;
  const Desc& desc() const { return *desc_; }

 private:
  std::shared_ptr<const Desc> desc_;
};

// Reads and validates a binary core module.
Outcome<Module> compile_module(std::string_view bytes);

// Something a store holds: a function, table, memory or global.
struct Extern {
  ExternKind kind = ExternKind::func;
  std::uint32_t index = 0;  // the store's own numbering
};

struct InstanceId {
  std::uint32_t index = 0;
};

class Store;

// A host function: reads its arguments, writes its results (already sized to
// the type) and gives a trap message to stop the running code.
using HostFunction = std::function<std::optional<std::string>(Store&, const std::vector<Val>&, std::vector<Val>&)>;

struct MemoryView {
  std::uint8_t* data = nullptr;
  std::uint64_t size = 0;  // bytes
};

// Everything one run instantiates. Not thread-safe; one thread uses it.
class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Extern add_host_function(const FuncType& type, HostFunction function);
  // Instantiates with the imports in the module's order; runs its start
  // function. With caps, each memory the module defines may grow only up to
  // `memory_cap` bytes and each table up to `table_cap` elements: a
  // memory.grow or table.grow past its cap fails.
  Outcome<InstanceId> instantiate(const Module& module, const std::vector<Extern>& imports,
                                  std::optional<std::uint64_t> memory_cap = std::nullopt,
                                  std::optional<std::uint64_t> table_cap = std::nullopt);
  // Whether a capped memory has no room for one more page.
  bool memory_at_cap() const;
  std::optional<Extern> find_export(InstanceId instance, std::string_view name) const;
  Outcome<std::vector<Val>> call(Extern function, const std::vector<Val>& args);

  std::optional<FuncType> func_type(Extern function) const;
  // The memory's bytes as they are now: a later growth may move them.
  std::optional<MemoryView> memory(Extern memory) const;
  std::optional<Val> global_value(Extern global) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zqv::tools::core
