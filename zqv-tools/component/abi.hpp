#pragma once
// The canonical ABI: how component-level values (strings, lists, records,
// variants, enums, flags, options, results, handles) are laid out in a guest's
// linear memory and flattened into core values, in both directions. Every
// guest pointer and length is checked against the memory, overflow-safe;
// anything out of bounds, misaligned or malformed is a trap of the guest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-tools/engine/core.hpp"

namespace zqv::tools::component {

// The deepest a value type may be, counting each type inside another (a
// primitive is 1 deep). A type names earlier ones, so a component could nest
// them as deep as it has types, and the canonical ABI works through a type
// one level inside the other.
inline constexpr std::size_t kMaxTypeDepth = 32;

// A component value type with every index resolved.
struct ValueType;
using TypeRef = std::shared_ptr<const ValueType>;

struct ValueType {
  enum class Kind : std::uint8_t {
    bool_,
    s8,
    u8,
    s16,
    u16,
    s32,
    u32,
    s64,
    u64,
    f32,
    f64,
    char_,
    string,
    list,
    record,
    tuple,
    variant,
    enum_,
    option,
    result,
    flags,
    own,
    borrow
  };
  Kind kind = Kind::bool_;
  std::vector<std::string> names;  // record fields, variant cases, enum cases, flags
  // record fields, tuple items, variant payloads (null: none), list/option [element],
  // result [ok, error] (each may be null)
  std::vector<TypeRef> types;
  std::uint32_t resource = 0;  // own, borrow: the resource's identity in the run
  std::size_t depth = 1;       // how many types deep, this one included
};

TypeRef make_type(ValueType::Kind kind);
TypeRef make_list(TypeRef element);
TypeRef make_result(TypeRef ok, TypeRef error);
// The depth of a type made of these (a null one is no type): one more than the deepest.
std::size_t depth_around(const std::vector<TypeRef>& types);

// A value of some ValueType. Scalars, indices and handles live in `bits`
// (signed integers sign-extended, floats as their bits); a string in `text`;
// list elements (a list<u8>: its bytes in `text`), record fields and tuple
// items in `items`; a variant, option
// or result has its case in `bits` and its payload, if any, as items[0].
struct Value {
  std::uint64_t bits = 0;
  std::string text;
  std::vector<Value> items;

  static Value of_string(std::string text);
  static Value of_case(std::uint32_t index, std::optional<Value> payload = std::nullopt);
};

enum class Encoding : std::uint8_t { utf8, utf16, latin1_utf16 };

// The guest side of a crossing: its memory, its allocator and its handles.
class Guest {
 public:
  virtual ~Guest() = default;
  // The memory as it is now (none when the function has no memory option).
  virtual std::optional<core::MemoryView> memory() = 0;
  // The guest's realloc; none or an error message when it can't be called.
  virtual Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                        std::uint32_t new_size) = 0;
  // Handles: taking one from the guest gives its representation; giving one
  // makes a new handle in the guest's table.
  virtual Result<std::uint32_t> take_own(std::uint32_t resource, std::uint32_t handle) = 0;
  virtual Result<std::uint32_t> take_borrow(std::uint32_t resource, std::uint32_t handle) = 0;
  virtual Result<std::uint32_t> give_own(std::uint32_t resource, std::uint32_t rep) = 0;
  virtual Result<std::uint32_t> give_borrow(std::uint32_t resource, std::uint32_t rep) = 0;
};

std::uint32_t size_of(const ValueType& type);
std::uint32_t align_of(const ValueType& type);
std::vector<core::ValType> flatten(const ValueType& type);

// The core signature of a function with these parameter and result types:
// more than 16 flat parameters pass through memory, more than one flat result
// comes back through memory (a pointer returned when lifting, a pointer
// parameter when lowering).
core::FuncType lifted_signature(const std::vector<TypeRef>& params, const TypeRef& result);
core::FuncType lowered_signature(const std::vector<TypeRef>& params, const TypeRef& result);

inline constexpr std::size_t kMaxFlatParams = 16;
inline constexpr std::size_t kMaxFlatResults = 1;

// Reading values the guest gives: from a flat list of core values (taking
// the pointer and reading memory when they didn't fit flat).
Result<std::vector<Value>> lift_values(Guest& guest, Encoding encoding, const std::vector<TypeRef>& types,
                                       const std::vector<core::Val>& flat, std::size_t max_flat);
// Writing values to the guest: the flat core values, or with too many the
// values are stored at `out_ptr` when given, else in memory from realloc
// and the pointer is the one flat value.
Result<std::vector<core::Val>> lower_values(Guest& guest, Encoding encoding, const std::vector<TypeRef>& types,
                                            const std::vector<Value>& values, std::size_t max_flat,
                                            std::optional<std::uint32_t> out_ptr = std::nullopt);

}  // namespace zqv::tools::component
