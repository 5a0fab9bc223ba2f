/*
 * Decodes a binary component in a single forward pass: parse_component checks the eight header
 * bytes, then read_sections cuts the rest into sections and read_section appends what each one
 * holds to one list, in file order. The decoding functions pull bytes from a Reader, so the order
 * of their calls is the order of the bytes. Indices are stored as read and not resolved here. The
 * definition budget and the module count are shared by reference through all nesting. Any
 * malformed input goes to refuse, which throws past all the levels to the one catch in
 * parse_component.
 */
#include "zqv-tools/component/binary.hpp"

#include <fmt/format.h>

#include "zqv-core/text/utf8.hpp"
#include "zqv-tools/component/detail/refusal.hpp"

namespace zqv::tools::component {
namespace {

using detail::refuse;

// A forward cursor over bytes it doesn't own; pos_ never passes the end, because byte, peek and
// take check before they read. take returns views into the caller's buffer, so whatever goes into
// the result is copied into a string first.
class Reader {
 public:
  Reader(std::string_view bytes, const ParseLimits& limits, std::uint32_t& budget)
      : bytes_(bytes), limits_(limits), budget_(budget) {}

  bool done() const { return pos_ == bytes_.size(); }
  std::size_t left() const { return bytes_.size() - pos_; }

  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) refuse("it ends too early");
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  std::uint8_t peek() const {
    if (pos_ >= bytes_.size()) refuse("it ends too early");
    return static_cast<std::uint8_t>(bytes_[pos_]);
  }

  // Unsigned LEB128: seven bits a byte, lowest first, the high bit meaning that more follow. E5 8E
  // 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. Five bytes are the most a 32-bit number
  // needs; a fifth one that still asks for more is refused.
  std::uint32_t u32() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const std::uint8_t b = byte();
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        // Five bytes carry 35 bits, which is why the sum is kept in 64. FF FF FF FF 0F is exactly
        // the 32-bit maximum, while a last byte of 10 would give 2^32 and must not be cut down to
        // 0.
        if (value > 0xFFFFFFFFull) refuse("a number is too large");
        return static_cast<std::uint32_t>(value);
      }
    }
    refuse("a number is too long");
  }

  // A signed 33-bit number that must be a non-negative index.
  std::uint32_t s33_index() {
    std::int64_t value = 0;
    int shift = 0;
    std::uint8_t b = 0;
    do {
      if (shift >= 35) refuse("a number is too long");
      b = byte();
      value |= static_cast<std::int64_t>(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    // Bit 0x40 of the last byte is the sign, spread here over the higher bits. The single byte 40
    // is therefore 64 | -128 = -64 and refused below; index 64 has to be written C0 00.
    if (shift < 64 && (b & 0x40)) value |= -(static_cast<std::int64_t>(1) << shift);
    if (value < 0 || value > 0xFFFFFFFFll) refuse("a type index is out of range");
    return static_cast<std::uint32_t>(value);
  }

  std::string_view take(std::size_t size) {
    // Comparing with what is left, rather than adding size to pos_, keeps a huge size from
    // wrapping around.
    if (size > left()) refuse("it ends too early");
    std::string_view out = bytes_.substr(pos_, size);
    pos_ += size;
    return out;
  }

  std::string name() {
    const std::uint32_t size = u32();
    // The length counts bytes, not characters, so the UTF-8 check has to see the whole slice.
    std::string_view text = take(size);
    if (!text::is_valid_utf8(text)) refuse("a name isn't UTF-8");
    return std::string(text);
  }

  // A vector's length: each element takes at least one byte, and all of them
  // count against the component's budget.
  std::uint32_t count() {
    const std::uint32_t n = u32();
    // This has to come before any allocation: vec reserves room for n elements at once, so a few
    // bytes claiming four billion elements would otherwise ask for that much memory.
    if (n > left()) refuse("a count is larger than what follows");
    if (n > budget_) refuse("it defines too many things");
    // The budget only goes down, and the check above keeps the unsigned subtraction from wrapping.
    // Inner lists are charged too: a type section with one record of three fields costs 1 + 3 = 4.
    budget_ -= n;
    return n;
  }

  // read_one must consume at least one byte per call, since count relies on that to bound n by the
  // bytes left.
  template <class T, class F>
  std::vector<T> vec(F&& read_one) {
    const std::uint32_t n = count();
    std::vector<T> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(read_one());
    return out;
  }

  template <class T, class F>
  std::optional<T> optional(F&& read_one) {
    switch (byte()) {
      case 0x00: return std::nullopt;
      case 0x01: return read_one();
      default: refuse("a malformed optional value");
    }
  }

  const ParseLimits& limits() const { return limits_; }
  // The next `size` bytes as a reader of their own, under the same budget.
  Reader sub(std::size_t size) { return Reader(take(size), limits_, budget_); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  // Held by reference, so the limits must outlive every reader. A default argument of
  // parse_component does, as it lives until the end of the caller's full expression.
  const ParseLimits& limits_;
  // Shared with the readers that sub makes, so splitting the input into sections doesn't renew the
  // allowance.
  std::uint32_t& budget_;
};

CoreSort core_sort(Reader& in) {
  switch (in.byte()) {
    case 0x00: return CoreSort::func;
    case 0x01: return CoreSort::table;
    case 0x02: return CoreSort::memory;
    case 0x03: return CoreSort::global;
    case 0x10: return CoreSort::type;
    case 0x11: return CoreSort::module;
    case 0x12: return CoreSort::instance;
    default: refuse("an unknown core sort");
  }
}

SortIndex sort(Reader& in) {
  SortIndex out;
  switch (in.byte()) {
    // A core sort takes a second byte: 00 02 is a core memory, while 05 alone is a component
    // instance.
    case 0x00: out.sort = Sort::core, out.core = core_sort(in); break;
    case 0x01: out.sort = Sort::func; break;
    case 0x02: out.sort = Sort::value; break;
    case 0x03: out.sort = Sort::type; break;
    case 0x04: out.sort = Sort::component; break;
    case 0x05: out.sort = Sort::instance; break;
    default: refuse("an unknown sort");
  }
  return out;
}

SortIndex sort_index(Reader& in) {
  SortIndex out = sort(in);
  out.index = in.u32();
  return out;
}

// Import and export names: a kind byte, then the name.
std::string extern_name(Reader& in) {
  const std::uint8_t kind = in.byte();
  if (kind != 0x00 && kind != 0x01) refuse("a malformed import or export name");
  return in.name();
}

// The table runs in order of rising code, thirteen entries for 0x73 to 0x7F, so its order must not
// change: 0x79 picks entry 6, u32. None means the byte isn't a primitive, and the caller decides
// what else it may be.
std::optional<Prim> prim_of(std::uint8_t code) {
  if (code < 0x73 || code > 0x7F) return std::nullopt;
  static constexpr Prim kPrims[] = {Prim::string, Prim::char_, Prim::f64, Prim::f32, Prim::u64, Prim::s64,  Prim::u32,
                                    Prim::s32,    Prim::u16,   Prim::s16, Prim::u8,  Prim::s8,  Prim::bool_};
  return kPrims[code - 0x73];
}

ValType val_type(Reader& in) {
  // Only peeked at, because when it isn't a primitive the byte is already the first of the index.
  // The two can't be confused: read as a one-byte signed number, 0x73 to 0x7F are negative (0x7F
  // is -1), which no index is.
  if (std::optional<Prim> prim = prim_of(in.peek())) {
    in.byte();
    return ValType{true, *prim, 0};
  }
  return ValType{false, Prim::bool_, in.s33_index()};
}

ExternDesc extern_desc(Reader& in) {
  ExternDesc out;
  switch (in.byte()) {
    case 0x00:
      if (in.byte() != 0x11) refuse("a malformed core module type");
      out.kind = ExternDesc::Kind::module, out.index = in.u32();
      break;
    case 0x01: out.kind = ExternDesc::Kind::func, out.index = in.u32(); break;
    case 0x02:
      out.kind = ExternDesc::Kind::value;
      if (in.byte() == 0x00) {
        out.index = in.u32();
      } else {
        (void)val_type(in);
      }
      break;
    case 0x03:
      switch (in.byte()) {
        case 0x00: out.kind = ExternDesc::Kind::type_eq, out.index = in.u32(); break;
        case 0x01: out.kind = ExternDesc::Kind::type_sub_resource; break;
        default: refuse("a malformed type bound");
      }
      break;
    case 0x04: out.kind = ExternDesc::Kind::component, out.index = in.u32(); break;
    case 0x05: out.kind = ExternDesc::Kind::instance, out.index = in.u32(); break;
    default: refuse("a malformed extern description");
  }
  return out;
}

Alias alias(Reader& in) {
  Alias out;
  out.sort = sort(in);
  switch (in.byte()) {
    case 0x00:
      // The comma operator evaluates left to right, so these reads follow the byte order: instance
      // first, then name. The same holds for the other comma chains in these functions.
      out.target = Alias::Target::export_, out.instance = in.u32(), out.name = in.name();
      // The sort comes before the target in the bytes, so whether the two agree can be tested only
      // now. An outer alias may have either kind of sort.
      if (out.sort.sort == Sort::core) refuse("a malformed alias");
      break;
    case 0x01:
      out.target = Alias::Target::core_export, out.instance = in.u32(), out.name = in.name();
      if (out.sort.sort != Sort::core) refuse("a malformed alias");
      break;
    case 0x02: out.target = Alias::Target::outer, out.outer_count = in.u32(), out.outer_index = in.u32(); break;
    default: refuse("a malformed alias");
  }
  return out;
}

CoreValType core_val_type(Reader& in) {
  switch (in.byte()) {
    case 0x7F: return CoreValType::i32;
    case 0x7E: return CoreValType::i64;
    case 0x7D: return CoreValType::f32;
    case 0x7C: return CoreValType::f64;
    case 0x7B: return CoreValType::v128;
    case 0x70: return CoreValType::funcref;
    case 0x6F: return CoreValType::externref;
    default: refuse("an unknown core value type");
  }
}

CoreTypeDef core_type(Reader& in) {
  if (in.byte() != 0x60) refuse("core module types aren't supported");
  CoreTypeDef out;
  out.func.params = in.vec<CoreValType>([&] { return core_val_type(in); });
  out.func.results = in.vec<CoreValType>([&] { return core_val_type(in); });
  return out;
}

// Declared ahead because type and decls call each other: a component or instance type holds
// declarations, which may define further types.
std::shared_ptr<const Type> type(Reader& in, std::uint32_t depth);

std::vector<Decl> decls(Reader& in, std::uint32_t depth, bool component) {
  return in.vec<Decl>([&] {
    Decl decl;
    std::uint8_t code = in.byte();
    // Only a component type may import. In an instance type the same code falls through to the
    // switch and is refused there.
    if (code == 0x03 && component) {
      decl.kind = Decl::Kind::import, decl.name = extern_name(in), decl.desc = extern_desc(in);
      return decl;
    }
    switch (code) {
      // The signature is read to move past it and then dropped, but the declaration itself is
      // kept, so it still holds its place in the order.
      case 0x00: decl.kind = Decl::Kind::core_type, (void)core_type(in); break;
      // The one step that goes a level deeper; types that refer to others by index don't recurse.
      case 0x01: decl.kind = Decl::Kind::type, decl.type = type(in, depth + 1); break;
      case 0x02: decl.kind = Decl::Kind::alias, decl.alias = alias(in); break;
      case 0x04: decl.kind = Decl::Kind::export_, decl.name = extern_name(in), decl.desc = extern_desc(in); break;
      default: refuse("a malformed type declaration");
    }
    return decl;
  });
}

std::vector<std::string> labels(Reader& in) {
  return in.vec<std::string>([&] { return in.name(); });
}

std::vector<NamedType> named_types(Reader& in) {
  return in.vec<NamedType>([&] {
    NamedType field;
    field.name = in.name();
    field.type = val_type(in);
    return field;
  });
}

std::shared_ptr<const Type> type(Reader& in, std::uint32_t depth) {
  // Bounds the recursion, and with it the call stack. A type straight from a section has depth 0,
  // so with max_depth 16 the depths 0 to 16 pass and 17 is refused.
  if (depth > in.limits().max_depth) refuse("its types are nested too deeply");
  auto out = std::make_shared<Type>();
  const std::uint8_t code = in.byte();
  if (std::optional<Prim> prim = prim_of(code)) {
    DefinedType d;
    d.kind = DefinedType::Kind::prim, d.prim = *prim;
    out->def = std::move(d);
    return out;
  }
  using K = DefinedType::Kind;
  DefinedType d;
  switch (code) {
    case 0x72: d.kind = K::record, d.fields = named_types(in); break;
    case 0x71:
      d.kind = K::variant;
      d.cases = in.vec<CaseType>([&] {
        CaseType c;
        c.name = in.name();
        c.type = in.optional<ValType>([&] { return val_type(in); });
        // Each case ends in a byte for the case it refines, 00 for none; it has to be consumed
        // even though nothing is stored.
        if (in.byte() != 0x00) refuse("variant cases that refine others aren't supported");
        return c;
      });
      break;
    case 0x70: d.kind = K::list, d.element = val_type(in); break;
    case 0x6F: d.kind = K::tuple, d.items = in.vec<ValType>([&] { return val_type(in); }); break;
    case 0x6E: d.kind = K::flags, d.names = labels(in); break;
    case 0x6D: d.kind = K::enum_, d.names = labels(in); break;
    case 0x6B: d.kind = K::option, d.element = val_type(in); break;
    case 0x6A:
      d.kind = K::result;
      // Both payloads are optional and the ok type comes first: 6A 00 00 is a result with neither.
      d.element = in.optional<ValType>([&] { return val_type(in); });
      d.error = in.optional<ValType>([&] { return val_type(in); });
      break;
    case 0x69: d.kind = K::own, d.resource = in.u32(); break;
    case 0x68: d.kind = K::borrow, d.resource = in.u32(); break;
    case 0x40: {
      FuncType f;
      f.params = named_types(in);
      switch (in.byte()) {
        case 0x00: f.result = val_type(in); break;
        case 0x01:
          // A function without a result is written as an empty list of named results, 01 00, which
          // leaves f.result empty.
          if (in.u32() != 0) refuse("named function results aren't supported");
          break;
        default: refuse("a malformed function type");
      }
      out->def = std::move(f);
      return out;
    }
    case 0x41: out->def = ComponentType{decls(in, depth, true)}; return out;
    case 0x42: out->def = InstanceType{decls(in, depth, false)}; return out;
    case 0x3F: {
      if (in.byte() != 0x7F) refuse("a resource must be represented as i32");
      ResourceType r;
      r.destructor = in.optional<std::uint32_t>([&] { return in.u32(); });
      out->def = r;
      return out;
    }
    default: refuse(fmt::format("type 0x{:02x} isn't supported (component features beyond WASI 0.2)", code));
  }
  // Reached by the cases that filled d; function, component, instance and resource types have
  // already set def and returned.
  out->def = std::move(d);
  return out;
}

CanonOptions canon_options(Reader& in) {
  CanonOptions out;
  // Options count against the budget like any other list. Those not listed keep their defaults:
  // UTF-8, and no memory, realloc or post_return.
  const std::uint32_t n = in.count();
  for (std::uint32_t i = 0; i < n; ++i) {
    switch (in.byte()) {
      case 0x00: out.encoding = StringEncoding::utf8; break;
      case 0x01: out.encoding = StringEncoding::utf16; break;
      case 0x02: out.encoding = StringEncoding::latin1_utf16; break;
      case 0x03: out.memory = in.u32(); break;
      case 0x04: out.realloc = in.u32(); break;
      case 0x05: out.post_return = in.u32(); break;
      default: refuse("asynchronous component functions aren't supported");
    }
  }
  return out;
}

Canon canon(Reader& in) {
  Canon out;
  switch (in.byte()) {
    case 0x00:
      if (in.byte() != 0x00) refuse("a malformed canonical function");
      // The type index of a lift comes after the options, so the options must be read in full
      // before it.
      out.kind = Canon::Kind::lift, out.func = in.u32(), out.options = canon_options(in), out.type = in.u32();
      break;
    case 0x01:
      if (in.byte() != 0x00) refuse("a malformed canonical function");
      out.kind = Canon::Kind::lower, out.func = in.u32(), out.options = canon_options(in);
      break;
    case 0x02: out.kind = Canon::Kind::resource_new, out.type = in.u32(); break;
    case 0x03: out.kind = Canon::Kind::resource_drop, out.type = in.u32(); break;
    case 0x04: out.kind = Canon::Kind::resource_rep, out.type = in.u32(); break;
    default: refuse("canonical functions beyond WASI 0.2 aren't supported");
  }
  return out;
}

CoreInstance core_instance(Reader& in) {
  CoreInstance out;
  switch (in.byte()) {
    case 0x00:
      out.instantiates = true, out.module = in.u32();
      out.args = in.vec<CoreInstance::Arg>([&] {
        CoreInstance::Arg arg;
        arg.name = in.name();
        if (in.byte() != 0x12) refuse("a core instance takes only instances");
        arg.instance = in.u32();
        return arg;
      });
      break;
    case 0x01:
      out.instantiates = false;
      out.exports = in.vec<CoreInstance::Export>([&] {
        CoreInstance::Export e;
        e.name = in.name();
        e.sort = core_sort(in);
        e.index = in.u32();
        return e;
      });
      break;
    default: refuse("a malformed core instance");
  }
  return out;
}

// Named items: instantiation arguments (plain names) or inline exports.
std::vector<ComponentInstance::Export> named_items(Reader& in, bool export_names) {
  return in.vec<ComponentInstance::Export>([&] {
    ComponentInstance::Export item;
    // Inline exports carry the kind byte of an export name, instantiation arguments don't; the
    // wrong choice would shift every byte after it.
    item.name = export_names ? extern_name(in) : in.name();
    item.item = sort_index(in);
    return item;
  });
}

ComponentInstance component_instance(Reader& in) {
  ComponentInstance out;
  switch (in.byte()) {
    case 0x00:
      out.instantiates = true, out.component = in.u32();
      out.args = named_items(in, false);
      break;
    case 0x01: out.exports = named_items(in, true); break;
    default: refuse("a malformed instance");
  }
  return out;
}

// Declared ahead because a nested component is itself a run of sections: read_section calls
// nested_component, which calls back here.
void read_sections(Reader& top, Component& out, std::uint32_t& modules, std::uint32_t depth);

// A nested component: only types, imports, aliases, instances and exports.
NestedComponent nested_component(Reader& in, std::uint32_t& modules, std::uint32_t depth) {
  if (depth > in.limits().max_depth) refuse("its components are nested too deeply");
  // The length is given because the text holds zero bytes; built from the pointer alone, the view
  // would end at the first one and be empty.
  static constexpr std::string_view kPreamble("\0asm\x0d\0\x01\0", 8);
  if (in.take(8) != kPreamble) refuse("a nested component has a malformed header");
  auto nested = std::make_shared<Component>();
  read_sections(in, *nested, modules, depth);
  // Looks only at the direct definitions. A component nested further in was already checked by its
  // own call, so the rule holds at every depth.
  for (const Definition& d : nested->definitions) {
    if (std::holds_alternative<CoreModule>(d) || std::holds_alternative<CoreInstance>(d) ||
        std::holds_alternative<Canon>(d))
      refuse("nested components aren't supported");
  }
  return nested;
}

void read_section(std::uint8_t id, Reader& in, Component& out, std::uint32_t& modules, std::uint32_t depth) {
  auto& defs = out.definitions;
  // For sections that hold a counted list: one definition is appended per item. Sections 1 and 4
  // have no count and make exactly one definition each.
  const auto each = [&](auto read_one) {
    const std::uint32_t n = in.count();
    for (std::uint32_t i = 0; i < n; ++i) defs.emplace_back(read_one());
  };
  switch (id) {
    case 1:
      // Counts across the whole file, nested components included. Adding before comparing lets the
      // hundredth module through when the limit is 100 and refuses the next.
      if (++modules > in.limits().max_modules) refuse("it holds too many core modules");
      // The section is the whole module, copied out undecoded, so the result doesn't depend on the
      // input buffer.
      defs.emplace_back(CoreModule{std::string(in.take(in.left()))});
      break;
    case 2: each([&] { return core_instance(in); }); break;
    case 3: each([&] { return core_type(in); }); break;
    case 4: defs.emplace_back(nested_component(in, modules, depth + 1)); break;
    case 5: each([&] { return component_instance(in); }); break;
    case 6: each([&] { return alias(in); }); break;
    // Type depth starts at 0 even inside a nested component; the two kinds of nesting are limited
    // separately.
    case 7: each([&] { return type(in, 0); }); break;
    case 8: each([&] { return canon(in); }); break;
    case 9: refuse("component start functions aren't supported");
    // The braces matter: they evaluate their initializers left to right, which function arguments
    // don't promise, and the name has to be read before the description.
    case 10: each([&] { return Import{extern_name(in), extern_desc(in)}; }); break;
    case 11:
      each([&] {
        Export e;
        e.name = extern_name(in);
        e.item = sort_index(in);
        e.desc = in.optional<ExternDesc>([&] { return extern_desc(in); });
        return e;
      });
      break;
    case 12: refuse("component values aren't supported");
    default: refuse(fmt::format("it has an unknown section {}", id));
  }
  // A section's stated size must match its content exactly, so a new case above has to consume
  // everything it is given.
  if (!in.done()) refuse(fmt::format("section {} has bytes left over", id));
}

void read_sections(Reader& top, Component& out, std::uint32_t& modules, std::uint32_t depth) {
  while (!top.done()) {
    const std::uint8_t id = top.byte();
    const std::uint32_t size = top.u32();
    // This moves top past the section at once, so the next round starts at the next section
    // whatever is read from this one, and the skip below needs no further work.
    Reader section = top.sub(size);
    if (id == 0) continue;  // custom sections: names and producers
    read_section(id, section, out, modules, depth);
  }
}

}  // namespace

Result<Component> parse_component(std::string_view bytes, const ParseLimits& limits) {
  static constexpr std::string_view kMagic("\0asm", 4);
  // The size test also ensures that the four version bytes taken below are all there.
  if (bytes.size() < 8 || bytes.substr(0, 4) != kMagic) return fail("it isn't WebAssembly");
  const std::string_view version = bytes.substr(4, 4);
  // Core modules share the same first four bytes and differ only in the version, so this common
  // mix-up gets a message of its own.
  if (version == std::string_view("\x01\0\0\0", 4)) return fail("this is a core module, not a component");
  if (version != std::string_view("\x0d\0\x01\0", 4)) return fail("this component encoding isn't supported");

  Component out;
  // A copy that is used up during this one parse; limits itself stays unchanged.
  std::uint32_t budget = limits.max_definitions;
  std::uint32_t modules = 0;
  try {
    Reader top(bytes.substr(8), limits, budget);
    read_sections(top, out, modules, 0);
  } catch (const detail::Refusal& refused) {
    return fail(refused.reason);
  }
  return out;
}

}  // namespace zqv::tools::component
