#pragma once
// The binary form of a WebAssembly component, read into plain records: its
// core modules, core instances, aliases, types, canonical functions, imports
// and exports, in the order the component defines them (the order fixes every
// index space). A nested component may only rename and retype what it is
// given (the shape toolchains wrap exports in); one with code of its own is
// refused. Every count and size is bounded, so a hostile file costs at most a
// little more than its own size.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::tools::component {

enum class CoreSort : std::uint8_t { func, table, memory, global, type, module, instance };
enum class Sort : std::uint8_t { core, func, value, type, component, instance };

struct SortIndex {
  Sort sort = Sort::func;
  CoreSort core = CoreSort::func;  // when sort is core
  std::uint32_t index = 0;
};

// ---- types ------------------------------------------------------------------

enum class Prim : std::uint8_t { bool_, s8, u8, s16, u16, s32, u32, s64, u64, f32, f64, char_, string };

// A value type: a primitive, or an index into the type space of its scope.
struct ValType {
  bool is_prim = true;
  Prim prim = Prim::bool_;
  std::uint32_t index = 0;
};

struct NamedType {
  std::string name;
  ValType type;
};

struct CaseType {
  std::string name;
  std::optional<ValType> type;
};

struct DefinedType {
  enum class Kind : std::uint8_t { prim, record, variant, list, tuple, flags, enum_, option, result, own, borrow };
  Kind kind = Kind::prim;
  Prim prim = Prim::bool_;         // prim
  std::vector<NamedType> fields;   // record
  std::vector<CaseType> cases;     // variant
  std::vector<ValType> items;      // tuple
  std::vector<std::string> names;  // flags, enum
  std::optional<ValType> element;  // list, option, the ok case of a result
  std::optional<ValType> error;    // the error case of a result
  std::uint32_t resource = 0;      // own, borrow: a type index
};

struct FuncType {
  std::vector<NamedType> params;
  std::optional<ValType> result;
};

struct ExternDesc {
  enum class Kind : std::uint8_t { module, func, value, type_eq, type_sub_resource, component, instance };
  Kind kind = Kind::func;
  std::uint32_t index = 0;  // the type (or, for a value, unused)
};

struct Alias {
  enum class Target : std::uint8_t { export_, core_export, outer };
  SortIndex sort;  // the sort of what it makes (index unused)
  Target target = Target::export_;
  std::uint32_t instance = 0;  // export_, core_export
  std::string name;            // export_, core_export
  std::uint32_t outer_count = 0;
  std::uint32_t outer_index = 0;
};

struct Type;

// One declaration of an instance or component type.
struct Decl {
  enum class Kind : std::uint8_t { core_type, type, alias, export_, import };
  Kind kind = Kind::type;
  std::shared_ptr<const Type> type;  // type
  Alias alias;                       // alias
  std::string name;                  // export_, import
  ExternDesc desc;                   // export_, import
};

struct InstanceType {
  std::vector<Decl> decls;
};

struct ComponentType {
  std::vector<Decl> decls;
};

struct ResourceType {
  std::optional<std::uint32_t> destructor;  // a core function
};

struct Type {
  std::variant<DefinedType, FuncType, InstanceType, ComponentType, ResourceType> def;
};

// ---- core ---------------------------------------------------------------------

enum class CoreValType : std::uint8_t { i32, i64, f32, f64, v128, funcref, externref };

struct CoreFuncType {
  std::vector<CoreValType> params;
  std::vector<CoreValType> results;
};

struct CoreModule {
  std::string bytes;
};

struct CoreInstance {
  struct Arg {
    std::string name;
    std::uint32_t instance = 0;
  };
  struct Export {
    std::string name;
    CoreSort sort = CoreSort::func;
    std::uint32_t index = 0;
  };
  bool instantiates = true;
  std::uint32_t module = 0;     // instantiates
  std::vector<Arg> args;        // instantiates
  std::vector<Export> exports;  // made of exports
};

// A component instance: a nested component instantiated with named
// arguments, or a bundle of inline exports.
struct ComponentInstance {
  struct Export {
    std::string name;
    SortIndex item;
  };
  bool instantiates = false;
  std::uint32_t component = 0;  // instantiates
  std::vector<Export> args;     // instantiates: the named arguments
  std::vector<Export> exports;  // a bundle
};

// ---- canonical functions, imports, exports -----------------------------------

enum class StringEncoding : std::uint8_t { utf8, utf16, latin1_utf16 };

struct CanonOptions {
  StringEncoding encoding = StringEncoding::utf8;
  std::optional<std::uint32_t> memory;       // a core memory
  std::optional<std::uint32_t> realloc;      // a core function
  std::optional<std::uint32_t> post_return;  // a core function
};

struct Canon {
  enum class Kind : std::uint8_t { lift, lower, resource_new, resource_drop, resource_rep };
  Kind kind = Kind::lift;
  std::uint32_t func = 0;  // lift: a core function; lower: a component function
  std::uint32_t type = 0;  // lift: its function type; resource_*: the resource type
  CanonOptions options;
};

struct Import {
  std::string name;
  ExternDesc desc;
};

struct Export {
  std::string name;
  SortIndex item;
  std::optional<ExternDesc> desc;
};

struct CoreTypeDef {
  CoreFuncType func;
};

struct Component;
using NestedComponent = std::shared_ptr<const Component>;

using Definition = std::variant<CoreModule, CoreInstance, CoreTypeDef, ComponentInstance, Alias,
                                std::shared_ptr<const Type>, Canon, Import, Export, NestedComponent>;

struct Component {
  std::vector<Definition> definitions;  // in the component's order
};

// Bounds on what a component may hold.
struct ParseLimits {
  std::uint32_t max_definitions = 100'000;  // top-level definitions and declarations together
  std::uint32_t max_modules = 100;
  std::uint32_t max_depth = 16;  // types and components inside each other
};

// Reads a binary component. Errors are one-line reasons ("nested components
// aren't supported", "this is a core module, not a component").
Result<Component> parse_component(std::string_view bytes, const ParseLimits& limits = {});

}  // namespace zqv::tools::component
