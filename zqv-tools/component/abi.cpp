/*
 * Carries typed values between the host's Value trees and a guest's core values and memory, and
 * computes the sizes, alignments and flat types that this layout rests on. lift_values reads from
 * the guest through lift_flat and load, and lower_values writes to it through lower_flat and
 * store. Values travel flat up to the caller's limit, and beyond it as one tuple in memory. The
 * contents of strings and lists lie in guest memory either way. A Crossing takes the memory and
 * the encoding through the recursion, and a broken rule ends the whole crossing with a failure.
 */
#include "zqv-tools/component/abi.hpp"

#include <algorithm>
#include <cstring>

#include "zqv-core/text/utf8.hpp"
#include "zqv-tools/component/detail/refusal.hpp"

namespace zqv::tools::component {
namespace {

using K = ValueType::Kind;
using FlatType = core::ValType;  // a core value type: what a component value flattens to

// In the latin1_utf16 encoding this bit of the length marks UTF-16 contents; when it is clear,
// each character is one byte. The length limits in store_string_bytes keep the bit free for this
// use.
constexpr std::uint32_t kUtf16Tag = 1u << 31;

// A trap of the guest while crossing.
[[noreturn]] void trap(std::string message) { detail::refuse(std::move(message)); }
using detail::checked;

// Rounds up to a multiple of align, which must not be zero: 5 with align 4 gives 8, and 8 stays 8.
std::uint32_t align_to(std::uint32_t offset, std::uint32_t align) { return (offset + align - 1) / align * align; }

// Takes the number of cases, not the highest index: 256 cases have the indices 0 to 255 and fit
// one byte, while 257 cases need two.
std::uint32_t discriminant_size(std::size_t cases) {
  if (cases <= 256) return 1;
  if (cases <= 65536) return 2;
  return 4;
}

// Up to 16 names share one small integer; beyond that the bits fill whole 32-bit words. 9 names
// take 2 bytes, 17 take 4 and 33 take 8.
std::uint32_t flags_size(std::size_t count) {
  if (count == 0) return 0;
  if (count <= 8) return 1;
  if (count <= 16) return 2;
  return 4 * static_cast<std::uint32_t>((count + 31) / 32);
}

// The payload types of a variant-like type, null for a case without one.
std::vector<const ValueType*> case_types(const ValueType& type) {
  // The position in this list is the case index that Value::bits holds. The pointers borrow from
  // `type`, so the list must not outlive it.
  std::vector<const ValueType*> out;
  switch (type.kind) {
    case K::variant:
      for (const TypeRef& t : type.types) out.push_back(t.get());
      break;
    case K::enum_: out.assign(type.names.size(), nullptr); break;
    // Case 0 is the option without a value, case 1 the one with it.
    case K::option: out = {nullptr, type.types.at(0).get()}; break;
    // Case 0 is ok and case 1 is error; either pointer may be null when that side carries nothing.
    case K::result: out = {type.types.at(0).get(), type.types.at(1).get()}; break;
    default: break;
  }
  return out;
}

// The payloads of all cases start at one shared offset, so it has to suit the strictest of them.
// Without payloads the answer is 1, which adds no padding.
std::uint32_t max_case_align(const std::vector<const ValueType*>& cases) {
  std::uint32_t align = 1;
  for (const ValueType* t : cases)
    if (t) align = std::max(align, align_of(*t));
  return align;
}

// Finds a core type that can hold the bits of either case in a shared slot. i32 with f32 stays 32
// bits wide as i32; another unequal pair, such as f32 with f64, becomes i64.
FlatType join(FlatType a, FlatType b) {
  if (a == b) return a;
  if ((a == FlatType::i32 && b == FlatType::f32) || (a == FlatType::f32 && b == FlatType::i32)) return FlatType::i32;
  return FlatType::i64;
}

// Appends the core types in depth-first order. lift_flat and lower_flat walk a type in the same
// order and must produce or use exactly as many values, so a change to one needs the same change
// in the others.
void flatten_into(const ValueType& type, std::vector<FlatType>& out) {
  switch (type.kind) {
    case K::bool_:
    case K::s8:
    case K::u8:
    case K::s16:
    case K::u16:
    case K::s32:
    case K::u32:
    case K::char_:
    case K::own:
    case K::borrow: out.push_back(FlatType::i32); return;
    case K::s64:
    case K::u64: out.push_back(FlatType::i64); return;
    case K::f32: out.push_back(FlatType::f32); return;
    case K::f64: out.push_back(FlatType::f64); return;
    case K::string:
    case K::list: out.insert(out.end(), {FlatType::i32, FlatType::i32}); return;
    case K::record:
    case K::tuple:
      for (const TypeRef& t : type.types) flatten_into(*t, out);
      return;
    // One i32 for every 32 names begun: 33 names give two, and a type without names gives none.
    case K::flags: out.insert(out.end(), (type.names.size() + 31) / 32, FlatType::i32); return;
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: {
      // Slot i is the join of the i-th flat value of each case that has one. For a result of u64
      // or string, ok is [i64] and error [i32, i32]; they join to [i64, i32], and the discriminant
      // goes in front as i32.
      std::vector<FlatType> payload;
      for (const ValueType* t : case_types(type)) {
        if (!t) continue;
        std::vector<FlatType> one;
        flatten_into(*t, one);
        for (std::size_t i = 0; i < one.size(); ++i) {
          if (i < payload.size()) payload[i] = join(payload[i], one[i]);
          else payload.push_back(one[i]);
        }
      }
      out.push_back(FlatType::i32);
      out.insert(out.end(), payload.begin(), payload.end());
      return;
    }
  }
}

// ---- memory -------------------------------------------------------------------

class Memory {
 public:
  explicit Memory(Guest& guest) : guest_(guest) {}

  // The bytes [ptr, ptr + size), checked; alignment checked too.
  std::uint8_t* at(std::uint64_t ptr, std::uint64_t size, std::uint32_t align) {
    // The view is fetched anew on each call, because the guest's realloc can grow its memory and
    // move it. A pointer from here must therefore not be kept across allocate; keep the guest
    // offset and ask again.
    std::optional<core::MemoryView> view = guest_.memory();
    if (!view) trap("the function has no memory to pass values in");
    if (align > 1 && ptr % align != 0) trap("a pointer isn't aligned");
    // The first test makes the subtraction in the second one valid, and no sum of ptr and size is
    // formed that could overflow. An empty range exactly at the end of memory passes.
    if (ptr > view->size || size > view->size - ptr) trap("a pointer is out of bounds");
    return view->data + ptr;
  }

  std::uint64_t read_uint(std::uint32_t ptr, std::uint32_t size) {
    // The size serves as the alignment as well, so it must be 1, 2, 4 or 8. Bytes are
    // little-endian whatever the host's own order: 34 12 reads as 0x1234.
    const std::uint8_t* p = at(ptr, size, size);
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
  }
  // Writes the low `size` bytes and drops the rest, so a sign-extended -1 stored as s8 becomes the
  // one byte FF.
  void write_uint(std::uint32_t ptr, std::uint32_t size, std::uint64_t value) {
    std::uint8_t* p = at(ptr, size, size);
    for (std::uint32_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  std::uint32_t allocate(std::uint64_t size, std::uint32_t align) {
    // Checked before the cast below, which would otherwise wrap a large size to a small one and
    // leave too little room for the writes that follow.
    if (size > 0xFFFFFFFFull) trap("a value is too large for the guest's memory");
    // An old pointer and old size of zero ask the guest for a new block. The guest picks the
    // address, so it is put through the same range and alignment check as other guest pointers
    // before use.
    const std::uint32_t ptr = checked(guest_.realloc(0, 0, align, static_cast<std::uint32_t>(size)));
    (void)at(ptr, size, align);
    return ptr;
  }

  Guest& guest() { return guest_; }

 private:
  Guest& guest_;
};

// Widens the low `bits` bits to a signed 64-bit pattern. For 0xFF with 8 bits, the xor with 0x80
// gives 0x7F, and subtracting 0x80 gives all ones, which is -1; 0x7F comes back unchanged.
std::uint64_t sign_extend(std::uint64_t value, unsigned bits) {
  const std::uint64_t sign = 1ull << (bits - 1);
  // Clears what lies above the value first. 64 bits are handled apart, since shifting a 64-bit
  // value by 64 is undefined.
  value &= bits == 64 ? ~0ull : (1ull << bits) - 1;
  return (value ^ sign) - sign;
}

// Used in both directions, so neither side can pass a surrogate such as 0xD800 or a code above
// 0x10FFFF as a char.
std::uint32_t checked_char(std::uint64_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) trap("a char isn't a Unicode scalar value");
  return static_cast<std::uint32_t>(code);
}

// The code points of valid UTF-8 text.
std::vector<std::uint32_t> code_points(const std::string& text) {
  std::vector<std::uint32_t> out;
  text::for_each_char(text, [&](char32_t c) { out.push_back(static_cast<std::uint32_t>(c)); });
  return out;
}

// `tagged` is the length as the guest gave it: bytes for UTF-8, 16-bit units for UTF-16, and for
// latin1_utf16 a count whose top bit chooses between the two forms. The result is UTF-8 in every
// case.
std::string load_string_from(Memory& memory, Encoding encoding, std::uint32_t ptr, std::uint32_t tagged) {
  std::string out;
  if (encoding == Encoding::utf8) {
    const std::uint8_t* bytes = memory.at(ptr, tagged, 1);
    out.assign(reinterpret_cast<const char*>(bytes), tagged);
    if (!text::is_valid_utf8(out)) trap("a string isn't valid UTF-8");
    return out;
  }
  const bool utf16 = encoding == Encoding::utf16 || (tagged & kUtf16Tag) != 0;
  // The tag is removed only where the encoding defines one; in plain UTF-16 the top bit belongs to
  // the count, and the bounds check then judges it.
  const std::uint32_t units = encoding == Encoding::latin1_utf16 ? tagged & ~kUtf16Tag : tagged;
  if (!utf16) {
    const std::uint8_t* bytes = memory.at(ptr, units, 2);
    // Each byte is a code point from 0 to 0xFF, so bytes from 0x80 grow to two bytes of UTF-8 and
    // can't simply be copied.
    for (std::uint32_t i = 0; i < units; ++i) text::append_utf8(out, bytes[i]);
    return out;
  }
  // The product is formed in 64 bits; in 32 bits, 0x80000000 units would wrap to a length of zero
  // and pass the check.
  const std::uint8_t* bytes = memory.at(ptr, 2ull * units, 2);
  std::u16string wide(units, u'\0');
  for (std::uint32_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  std::optional<std::string> decoded = text::utf16_to_utf8(wide, true);
  if (!decoded) trap("a string has an unpaired surrogate");
  return std::move(*decoded);
}

// Stores a string's bytes in new guest memory; gives (pointer, length as the
// encoding counts it).
std::pair<std::uint32_t, std::uint32_t> store_string_bytes(Memory& memory, Encoding encoding, const std::string& text) {
  if (encoding == Encoding::utf8) {
    if (text.size() > 0x7FFFFFFF) trap("a string is too long");
    const std::uint32_t ptr = memory.allocate(text.size(), 1);
    // The address is looked up after allocate has returned, as the call may have moved the memory.
    // Empty text still gets a pointer from the guest but copies nothing.
    if (!text.empty()) std::memcpy(memory.at(ptr, text.size(), 1), text.data(), text.size());
    return {ptr, static_cast<std::uint32_t>(text.size())};
  }
  const std::vector<std::uint32_t> points = code_points(text);
  // One character above 0xFF is enough to turn the whole string to UTF-16. "é" (0xE9) is stored as
  // one byte, while "€" (0x20AC) is stored as AC 20 with the length 0x80000001.
  const bool latin1 = encoding == Encoding::latin1_utf16 &&
                      std::all_of(points.begin(), points.end(), [](std::uint32_t c) { return c <= 0xFF; });
  if (latin1) {
    if (points.size() > 0x7FFFFFFF) trap("a string is too long");
    const std::uint32_t ptr = memory.allocate(points.size(), 2);
    std::uint8_t* out = memory.at(ptr, points.size(), 1);
    for (std::size_t i = 0; i < points.size(); ++i) out[i] = static_cast<std::uint8_t>(points[i]);
    return {ptr, static_cast<std::uint32_t>(points.size())};
  }
  std::vector<std::uint16_t> units;
  for (std::uint32_t c : points) {
    if (c >= 0x10000) {
      // Splits a code point above 0xFFFF into a surrogate pair. 0x1F600 less 0x10000 is 0xF600;
      // its upper bits give 0xD83D and its low ten bits 0xDE00.
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  if (units.size() > 0x7FFFFFFF) trap("a string is too long");
  const std::uint32_t ptr = memory.allocate(2ull * units.size(), 2);
  std::uint8_t* out = memory.at(ptr, 2ull * units.size(), 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(units[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  const auto count = static_cast<std::uint32_t>(units.size());
  // The length counts 16-bit units, not bytes or code points, so a surrogate pair counts as two.
  // The tag is added only for latin1_utf16, where the reader needs it to tell the two forms apart.
  return {ptr, encoding == Encoding::latin1_utf16 ? count | kUtf16Tag : count};
}

// What each step of one crossing needs. It refers to the guest through Memory and doesn't own it,
// so the guest must outlive it.
struct Crossing {
  Memory memory;
  Encoding encoding;
};

// The lifting side of handles: exchanges the number the guest passed for the one kept in
// Value::bits. Own and borrow go to different guest calls, so the kind of the type must be right.
std::uint32_t take_handle(Crossing& c, const ValueType& type, std::uint32_t handle) {
  Guest& guest = c.memory.guest();
  return checked(type.kind == K::own ? guest.take_own(type.resource, handle)
                                     : guest.take_borrow(type.resource, handle));
}
// The lowering side, the counterpart of take_handle: turns the number in Value::bits into the
// handle that the guest receives.
std::uint32_t give_handle(Crossing& c, const ValueType& type, std::uint32_t rep) {
  Guest& guest = c.memory.guest();
  return checked(type.kind == K::own ? guest.give_own(type.resource, rep) : guest.give_borrow(type.resource, rep));
}

Value load(Crossing& c, const ValueType& type, std::uint32_t ptr);
void store(Crossing& c, const ValueType& type, const Value& value, std::uint32_t ptr);

// A list<u8> crosses as its bytes in `text` (no value per byte): stream
// and body chunks are lists of bytes.
Value load_list(Crossing& c, const ValueType& element, std::uint32_t ptr, std::uint32_t length) {
  const std::uint32_t size = size_of(element);
  // One check covers the whole array before an element is read. The byte count is a 64-bit
  // product, so a huge length can't wrap to a small one.
  const auto* bytes = c.memory.at(ptr, static_cast<std::uint64_t>(size) * length, align_of(element));
  Value out;
  if (element.kind == K::u8) {
    out.text.assign(reinterpret_cast<const char*>(bytes), length);
    return out;
  }
  out.items.reserve(length);
  // Elements lie size_of apart, which includes the padding at their end, so each one is aligned
  // when the first is.
  for (std::uint32_t i = 0; i < length; ++i) out.items.push_back(load(c, element, ptr + i * size));
  return out;
}

// Has to choose between text and items just as store_list does, or the length written would not
// match the bytes stored. A list<u8> given as items counts the items, and one given as text counts
// its bytes.
std::uint64_t list_length(const ValueType& element, const Value& list) {
  return element.kind == K::u8 && list.items.empty() ? list.text.size() : list.items.size();
}

std::uint32_t store_list(Crossing& c, const ValueType& element, const Value& list) {
  const std::vector<Value>& items = list.items;
  const std::uint32_t size = size_of(element);
  if (element.kind == K::u8 && items.empty()) {
    if (list.text.size() > 0x7FFFFFFF) trap("a list is too long");
    const std::uint32_t ptr = c.memory.allocate(list.text.size(), 1);
    if (!list.text.empty()) std::memcpy(c.memory.at(ptr, list.text.size(), 1), list.text.data(), list.text.size());
    return ptr;
  }
  // The whole array is allocated before its elements are stored. An element that is a string or a
  // list allocates again meanwhile; `ptr` remains usable because it is a guest offset, not a host
  // address.
  const std::uint32_t ptr = c.memory.allocate(static_cast<std::uint64_t>(size) * items.size(), align_of(element));
  for (std::size_t i = 0; i < items.size(); ++i)
    store(c, element, items[i], ptr + static_cast<std::uint32_t>(i) * size);
  return ptr;
}

// Reads a value laid out in guest memory at ptr, which must be aligned for the type. Scalars end
// up in `bits`, strings in `text` and fields or payloads in `items`, the same places from which
// store takes them.
Value load(Crossing& c, const ValueType& type, std::uint32_t ptr) {
  Memory& m = c.memory;
  Value out;
  switch (type.kind) {
    // Any byte other than zero counts as true and is brought to 1.
    case K::bool_: out.bits = m.read_uint(ptr, 1) != 0; return out;
    case K::u8: out.bits = m.read_uint(ptr, 1); return out;
    case K::s8: out.bits = sign_extend(m.read_uint(ptr, 1), 8); return out;
    case K::u16: out.bits = m.read_uint(ptr, 2); return out;
    case K::s16: out.bits = sign_extend(m.read_uint(ptr, 2), 16); return out;
    // Floats move as raw bit patterns, so NaN payloads and signed zeros survive the crossing.
    case K::u32:
    case K::f32: out.bits = m.read_uint(ptr, 4); return out;
    case K::s32: out.bits = sign_extend(m.read_uint(ptr, 4), 32); return out;
    case K::u64:
    case K::s64:
    case K::f64: out.bits = m.read_uint(ptr, 8); return out;
    case K::char_: out.bits = checked_char(m.read_uint(ptr, 4)); return out;
    case K::own:
    case K::borrow: out.bits = take_handle(c, type, static_cast<std::uint32_t>(m.read_uint(ptr, 4))); return out;
    case K::string: {
      (void)m.at(ptr, 8, 4);
      // The pointer comes first and the length four bytes later, the order in which store writes
      // them.
      const auto begin = static_cast<std::uint32_t>(m.read_uint(ptr, 4));
      const auto length = static_cast<std::uint32_t>(m.read_uint(ptr + 4, 4));
      out.text = load_string_from(m, c.encoding, begin, length);
      return out;
    }
    case K::list: {
      (void)m.at(ptr, 8, 4);
      const auto begin = static_cast<std::uint32_t>(m.read_uint(ptr, 4));
      const auto length = static_cast<std::uint32_t>(m.read_uint(ptr + 4, 4));
      return load_list(c, *type.types.at(0), begin, length);
    }
    case K::record:
    case K::tuple: {
      // Follows the same steps as size_of, so both agree on where each field lies. With ptr = 16,
      // a record of u8 and u32 has its fields at 16 and 20.
      std::uint32_t offset = ptr;
      for (const TypeRef& field : type.types) {
        offset = align_to(offset, align_of(*field));
        out.items.push_back(load(c, *field, offset));
        offset += size_of(*field);
      }
      return out;
    }
    case K::flags: {
      const std::uint32_t size = flags_size(type.names.size());
      if (size > 8) trap("flags with more than 64 names aren't supported");
      // Small flags are one integer. Larger ones are 32-bit words with the lowest names first, and
      // the second word fills the upper half of `bits`. Flags without names have size 0 and read
      // nothing.
      if (size == 1 || size == 2) out.bits = m.read_uint(ptr, size);
      if (size >= 4) out.bits = m.read_uint(ptr, 4);
      if (size == 8) out.bits |= m.read_uint(ptr + 4, 4) << 32;
      return out;
    }
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: {
      const std::vector<const ValueType*> cases = case_types(type);
      const std::uint32_t disc = discriminant_size(cases.size());
      out.bits = m.read_uint(ptr, disc);
      // The index comes from the guest and is used on `cases` just below, so it must be checked
      // first. A byte 2 read for an option stops the crossing.
      if (out.bits >= cases.size()) trap("a variant's case is out of range");
      if (const ValueType* payload = cases[out.bits])
        out.items.push_back(load(c, *payload, ptr + align_to(disc, max_case_align(cases))));
      return out;
    }
  }
  return out;
}

// Writes a value at ptr in the layout that load reads. The room for the value itself must exist
// already; only the contents of strings and lists are allocated along the way.
void store(Crossing& c, const ValueType& type, const Value& value, std::uint32_t ptr) {
  Memory& m = c.memory;
  switch (type.kind) {
    case K::bool_:
    case K::u8:
    case K::s8: m.write_uint(ptr, 1, value.bits); return;
    case K::u16:
    case K::s16: m.write_uint(ptr, 2, value.bits); return;
    case K::u32:
    case K::s32:
    case K::f32: m.write_uint(ptr, 4, value.bits); return;
    case K::char_: m.write_uint(ptr, 4, checked_char(value.bits)); return;
    case K::u64:
    case K::s64:
    case K::f64: m.write_uint(ptr, 8, value.bits); return;
    case K::own:
    case K::borrow: m.write_uint(ptr, 4, give_handle(c, type, static_cast<std::uint32_t>(value.bits))); return;
    case K::string: {
      (void)m.at(ptr, 8, 4);
      const auto [begin, length] = store_string_bytes(m, c.encoding, value.text);
      m.write_uint(ptr, 4, begin);
      m.write_uint(ptr + 4, 4, length);
      return;
    }
    case K::list: {
      (void)m.at(ptr, 8, 4);
      const std::uint32_t begin = store_list(c, *type.types.at(0), value);
      m.write_uint(ptr, 4, begin);
      m.write_uint(ptr + 4, 4, list_length(*type.types.at(0), value));
      return;
    }
    case K::record:
    case K::tuple: {
      // Fields are matched by position, so a different count would read past `items` or leave
      // fields in the guest unwritten.
      if (value.items.size() != type.types.size()) trap("a record has the wrong number of fields");
      std::uint32_t offset = ptr;
      for (std::size_t i = 0; i < type.types.size(); ++i) {
        offset = align_to(offset, align_of(*type.types[i]));
        store(c, *type.types[i], value.items[i], offset);
        offset += size_of(*type.types[i]);
      }
      return;
    }
    case K::flags: {
      const std::uint32_t size = flags_size(type.names.size());
      if (size > 8) trap("flags with more than 64 names aren't supported");
      if (size == 1 || size == 2) m.write_uint(ptr, size, value.bits);
      if (size >= 4) m.write_uint(ptr, 4, value.bits & 0xFFFFFFFF);
      if (size == 8) m.write_uint(ptr + 4, 4, value.bits >> 32);
      return;
    }
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: {
      const std::vector<const ValueType*> cases = case_types(type);
      if (value.bits >= cases.size()) trap("a variant's case is out of range");
      const std::uint32_t disc = discriminant_size(cases.size());
      // Only the discriminant and the chosen payload are written; padding and the unused room of
      // larger cases keep what the memory held before.
      m.write_uint(ptr, disc, value.bits);
      if (const ValueType* payload = cases[value.bits]) {
        if (value.items.empty()) trap("a variant's case lacks its value");
        store(c, *payload, value.items[0], ptr + align_to(disc, max_case_align(cases)));
      }
      return;
    }
  }
}

// ---- flat values ------------------------------------------------------------------

class FlatReader {
 public:
  // Keeps a reference to the values, so the vector must live as long as the reader. The position
  // is shared by all nested reads: each takes its values and leaves the reader at the next one.
  explicit FlatReader(const std::vector<core::Val>& values) : values_(values) {}
  // The next value, read as `want` where it was joined into a wider type.
  std::uint64_t next(FlatType want) {
    if (pos_ >= values_.size()) trap("too few values");
    const core::Val& v = values_[pos_++];
    // Undoes a join. An f32 of 1.5 that travelled in an i64 slot is found in the low 32 bits as
    // 0x3FC00000, and the upper half is dropped.
    if (v.type == FlatType::i64 && (want == FlatType::i32 || want == FlatType::f32)) return v.bits & 0xFFFFFFFF;
    return v.bits;
  }

 private:
  const std::vector<core::Val>& values_;
  std::size_t pos_ = 0;
};

Value lift_flat(Crossing& c, const ValueType& type, FlatReader& in);

// Every joined slot has to be taken from `in`, whichever case was chosen, or the value after this
// variant would be read from the wrong place.
Value lift_flat_variant(Crossing& c, const ValueType& type, FlatReader& in) {
  const std::vector<const ValueType*> cases = case_types(type);
  std::vector<FlatType> flat;
  flatten_into(type, flat);
  Value out;
  out.bits = in.next(FlatType::i32);
  if (out.bits >= cases.size()) trap("a variant's case is out of range");
  // The payload's own flat values come first, read as their own types; the
  // rest of the joined slots are skipped.
  std::vector<core::Val> payload_values;
  std::vector<FlatType> own;
  if (cases[out.bits]) flatten_into(*cases[out.bits], own);
  // Starts at 1 because slot 0 was the discriminant, so slot i belongs to payload value i - 1.
  // With joined slots [i32, i64, i32] and a u64 payload, slot 1 is kept and slot 2 is read and
  // dropped.
  for (std::size_t i = 1; i < flat.size(); ++i) {
    const std::uint64_t bits = in.next(i - 1 < own.size() ? own[i - 1] : flat[i]);
    if (i - 1 < own.size()) payload_values.push_back({own[i - 1], bits});
  }
  if (cases[out.bits]) {
    // A reader of its own, so that the payload sees its values with their unjoined types and can't
    // run on into those that follow the variant.
    FlatReader payload(payload_values);
    out.items.push_back(lift_flat(c, *cases[out.bits], payload));
  }
  return out;
}

// The flat counterpart of load, giving the same Value for the same type. Strings and lists take
// two values, a pointer and a length, and then go on in guest memory.
Value lift_flat(Crossing& c, const ValueType& type, FlatReader& in) {
  Value out;
  switch (type.kind) {
    case K::bool_: out.bits = (in.next(FlatType::i32) & 0xFFFFFFFF) != 0; return out;
    // A small integer arrives in a full i32 whose upper bits may hold anything; they are cut off
    // here or replaced by the sign. 0x1FF as u8 gives 255, and 0xFF as s8 gives -1.
    case K::u8: out.bits = in.next(FlatType::i32) & 0xFF; return out;
    case K::s8: out.bits = sign_extend(in.next(FlatType::i32), 8); return out;
    case K::u16: out.bits = in.next(FlatType::i32) & 0xFFFF; return out;
    case K::s16: out.bits = sign_extend(in.next(FlatType::i32), 16); return out;
    case K::u32: out.bits = in.next(FlatType::i32) & 0xFFFFFFFF; return out;
    case K::s32: out.bits = sign_extend(in.next(FlatType::i32), 32); return out;
    case K::f32: out.bits = in.next(FlatType::f32) & 0xFFFFFFFF; return out;
    case K::u64:
    case K::s64: out.bits = in.next(FlatType::i64); return out;
    case K::f64: out.bits = in.next(FlatType::f64); return out;
    case K::char_: out.bits = checked_char(in.next(FlatType::i32) & 0xFFFFFFFF); return out;
    case K::own:
    case K::borrow: out.bits = take_handle(c, type, static_cast<std::uint32_t>(in.next(FlatType::i32))); return out;
    case K::string: {
      const auto ptr = static_cast<std::uint32_t>(in.next(FlatType::i32));
      const auto length = static_cast<std::uint32_t>(in.next(FlatType::i32));
      out.text = load_string_from(c.memory, c.encoding, ptr, length);
      return out;
    }
    case K::list: {
      const auto ptr = static_cast<std::uint32_t>(in.next(FlatType::i32));
      const auto length = static_cast<std::uint32_t>(in.next(FlatType::i32));
      return load_list(c, *type.types.at(0), ptr, length);
    }
    case K::record:
    case K::tuple:
      for (const TypeRef& field : type.types) out.items.push_back(lift_flat(c, *field, in));
      return out;
    case K::flags: {
      const std::size_t words = (type.names.size() + 31) / 32;
      if (words > 2) trap("flags with more than 64 names aren't supported");
      for (std::size_t i = 0; i < words; ++i) out.bits |= (in.next(FlatType::i32) & 0xFFFFFFFF) << (32 * i);
      return out;
    }
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: return lift_flat_variant(c, type, in);
  }
  return out;
}

// Appends exactly the values that flatten_into announces for the type. 32-bit values are masked,
// so a negative s32, sign-extended in `bits`, goes out without its upper half.
void lower_flat(Crossing& c, const ValueType& type, const Value& value, std::vector<core::Val>& out) {
  switch (type.kind) {
    case K::bool_:
    case K::u8:
    case K::s8:
    case K::u16:
    case K::s16:
    case K::u32:
    case K::s32: out.push_back({FlatType::i32, value.bits & 0xFFFFFFFF}); return;
    case K::char_: out.push_back({FlatType::i32, checked_char(value.bits)}); return;
    case K::f32: out.push_back({FlatType::f32, value.bits & 0xFFFFFFFF}); return;
    case K::u64:
    case K::s64: out.push_back({FlatType::i64, value.bits}); return;
    case K::f64: out.push_back({FlatType::f64, value.bits}); return;
    case K::own:
    case K::borrow:
      out.push_back({FlatType::i32, give_handle(c, type, static_cast<std::uint32_t>(value.bits))});
      return;
    case K::string: {
      const auto [ptr, length] = store_string_bytes(c.memory, c.encoding, value.text);
      out.push_back({FlatType::i32, ptr});
      out.push_back({FlatType::i32, length});
      return;
    }
    case K::list: {
      const std::uint32_t ptr = store_list(c, *type.types.at(0), value);
      out.push_back({FlatType::i32, ptr});
      out.push_back({FlatType::i32, list_length(*type.types.at(0), value)});
      return;
    }
    case K::record:
    case K::tuple:
      if (value.items.size() != type.types.size()) trap("a record has the wrong number of fields");
      for (std::size_t i = 0; i < type.types.size(); ++i) lower_flat(c, *type.types[i], value.items[i], out);
      return;
    case K::flags: {
      const std::size_t words = (type.names.size() + 31) / 32;
      for (std::size_t i = 0; i < words; ++i) out.push_back({FlatType::i32, (value.bits >> (32 * i)) & 0xFFFFFFFF});
      return;
    }
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: {
      const std::vector<const ValueType*> cases = case_types(type);
      if (value.bits >= cases.size()) trap("a variant's case is out of range");
      std::vector<FlatType> flat;
      flatten_into(type, flat);
      out.push_back({FlatType::i32, value.bits});
      std::vector<core::Val> payload;
      if (const ValueType* t = cases[value.bits]) {
        if (value.items.empty()) trap("a variant's case lacks its value");
        lower_flat(c, *t, value.items[0], payload);
      }
      // Each payload value goes into its joined slot; the rest are zero.
      for (std::size_t i = 1; i < flat.size(); ++i) {
        // The slot has the joined type but the payload's bits unchanged. A 32-bit value in an i64
        // slot has zeros above it, and FlatReader::next takes it out again from the low half.
        core::Val slot{flat[i], 0};
        if (i - 1 < payload.size()) slot.bits = payload[i - 1].bits;
        out.push_back(slot);
      }
      return;
    }
  }
}

// Parameters or results too many to go flat lie in memory like the fields of one tuple, so load
// and store can handle them all in a single call.
TypeRef tuple_of(const std::vector<TypeRef>& types) {
  auto t = std::make_shared<ValueType>();
  t->kind = K::tuple;
  t->types = types;
  t->depth = depth_around(types);
  return t;
}

std::vector<FlatType> flatten_all(const std::vector<TypeRef>& types) {
  std::vector<FlatType> out;
  for (const TypeRef& t : types) flatten_into(*t, out);
  return out;
}

}  // namespace

TypeRef make_type(ValueType::Kind kind) {
  auto t = std::make_shared<ValueType>();
  t->kind = kind;
  return t;
}

TypeRef make_list(TypeRef element) {
  auto t = std::make_shared<ValueType>();
  t->kind = K::list;
  t->types = {std::move(element)};
  t->depth = depth_around(t->types);
  return t;
}

// Either side may be null for a result that carries no value in that case; case_types passes the
// null on, and the code for variants tests for it.
TypeRef make_result(TypeRef ok, TypeRef error) {
  auto t = std::make_shared<ValueType>();
  t->kind = K::result;
  t->types = {std::move(ok), std::move(error)};
  t->depth = depth_around(t->types);
  return t;
}

// Counts the levels of nesting: one more than the deepest inner type, and 1 when there is none.
// Null entries, such as the empty side of a result, are skipped.
std::size_t depth_around(const std::vector<TypeRef>& types) {
  std::size_t deepest = 0;
  for (const TypeRef& inner : types)
    if (inner) deepest = std::max(deepest, inner->depth);
  return deepest + 1;
}

Value Value::of_string(std::string text) {
  Value v;
  v.text = std::move(text);
  return v;
}

// Builds a variant, enum, option or result: the index goes to `bits` and the payload, if there is
// one, becomes the single entry of `items`. The index is not checked until the value is stored or
// lowered.
Value Value::of_case(std::uint32_t index, std::optional<Value> payload) {
  Value v;
  v.bits = index;
  if (payload) v.items.push_back(std::move(*payload));
  return v;
}

// Strings and lists align to 4, since what lies in place is their pair of 32-bit pointer and
// length, not their contents.
std::uint32_t align_of(const ValueType& type) {
  switch (type.kind) {
    case K::bool_:
    case K::s8:
    case K::u8: return 1;
    case K::s16:
    case K::u16: return 2;
    case K::s32:
    case K::u32:
    case K::f32:
    case K::char_:
    case K::string:
    case K::list:
    case K::own:
    case K::borrow: return 4;
    case K::s64:
    case K::u64:
    case K::f64: return 8;
    case K::record:
    case K::tuple: {
      std::uint32_t align = 1;
      for (const TypeRef& t : type.types) align = std::max(align, align_of(*t));
      return align;
    }
    case K::flags: {
      const std::uint32_t size = flags_size(type.names.size());
      // Flags of 8 bytes are two 32-bit words, not one 64-bit integer, so the alignment stops at
      // 4. Flags without names take no room and get 1, because align_to divides by it.
      return size == 0 ? 1 : std::min<std::uint32_t>(size, 4);
    }
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: {
      const std::vector<const ValueType*> cases = case_types(type);
      return std::max(discriminant_size(cases.size()), max_case_align(cases));
    }
  }
  return 1;
}

std::uint32_t size_of(const ValueType& type) {
  switch (type.kind) {
    case K::bool_:
    case K::s8:
    case K::u8: return 1;
    case K::s16:
    case K::u16: return 2;
    case K::s32:
    case K::u32:
    case K::f32:
    case K::char_:
    case K::own:
    case K::borrow: return 4;
    case K::s64:
    case K::u64:
    case K::f64:
    case K::string:
    case K::list: return 8;
    case K::record:
    case K::tuple: {
      std::uint32_t offset = 0;
      // Each field is moved up to its own alignment before its size is added. For u8, u32, u8 the
      // offset goes 1, then 4 + 4 = 8, then 9.
      for (const TypeRef& t : type.types) offset = align_to(offset, align_of(*t)) + size_of(*t);
      // The padding at the end makes the size a multiple of the alignment, which list elements
      // need to lie side by side: the 9 bytes above become 12.
      return align_to(offset, align_of(type));
    }
    case K::flags: return flags_size(type.names.size());
    case K::variant:
    case K::enum_:
    case K::option:
    case K::result: {
      const std::vector<const ValueType*> cases = case_types(type);
      std::uint32_t payload = 0;
      for (const ValueType* t : cases)
        if (t) payload = std::max(payload, size_of(*t));
      // The payload offset that load and store use as well. An option of u64 has a one-byte
      // discriminant, its payload at 8 and a size of 16; an option of u8 has its payload at 1 and
      // a size of 2.
      const std::uint32_t offset = align_to(discriminant_size(cases.size()), max_case_align(cases));
      return align_to(offset + payload, align_of(type));
    }
  }
  return 0;
}

std::vector<FlatType> flatten(const ValueType& type) {
  std::vector<FlatType> out;
  flatten_into(type, out);
  return out;
}

namespace {

// The flat parameters, or one pointer to them when there are too many.
std::vector<FlatType> flat_params(const std::vector<TypeRef>& params) {
  std::vector<FlatType> flat = flatten_all(params);
  // Above the limit all parameters are replaced by one pointer, not just those in excess.
  // lift_values and lower_values make the same decision from max_flat, so their callers must pass
  // the matching limit.
  if (flat.size() > kMaxFlatParams) flat = {FlatType::i32};
  return flat;
}

}  // namespace

// The form in which results that don't fit come back as a pointer returned by the function. A null
// `result` means that the function returns nothing.
core::FuncType lifted_signature(const std::vector<TypeRef>& params, const TypeRef& result) {
  core::FuncType sig{flat_params(params), result ? flatten(*result) : std::vector<FlatType>{}};
  if (sig.results.size() > kMaxFlatResults) sig.results = {FlatType::i32};
  return sig;
}

core::FuncType lowered_signature(const std::vector<TypeRef>& params, const TypeRef& result) {
  core::FuncType sig{flat_params(params), result ? flatten(*result) : std::vector<FlatType>{}};
  if (sig.results.size() > kMaxFlatResults) {
    // In this form the caller says where the results go: the function returns nothing and takes
    // one more pointer. It is added after the parameters were counted, so it can't push them over
    // the limit itself.
    sig.results.clear();
    sig.params.push_back(FlatType::i32);  // where the results go
  }
  return sig;
}

Result<std::vector<Value>> lift_values(Guest& guest, Encoding encoding, const std::vector<TypeRef>& types,
                                       const std::vector<core::Val>& flat, std::size_t max_flat) {
  Crossing c{Memory(guest), encoding};
  // Checks deep in the recursion leave by throwing a Refusal; it is caught here and becomes a
  // failed Result, so callers see no exception for a broken rule.
  try {
    std::vector<Value> out;
    if (flatten_all(types).size() > max_flat) {
      // The spilled form is exactly one i32. Anything else doesn't fit the signature and is
      // refused before it is used as an address.
      if (flat.size() != 1 || flat[0].type != FlatType::i32) trap("expected a pointer to the values");
      const TypeRef tuple = tuple_of(types);
      const auto ptr = static_cast<std::uint32_t>(flat[0].bits);
      (void)c.memory.at(ptr, size_of(*tuple), align_of(*tuple));
      return load(c, *tuple, ptr).items;
    }
    // One reader serves all the types, so each value begins where the one before it ended.
    FlatReader in(flat);
    for (const TypeRef& t : types) out.push_back(lift_flat(c, *t, in));
    return out;
  } catch (const detail::Refusal& t) {
    return fail(t.reason);
  }
}

Result<std::vector<core::Val>> lower_values(Guest& guest, Encoding encoding, const std::vector<TypeRef>& types,
                                            const std::vector<Value>& values, std::size_t max_flat,
                                            std::optional<std::uint32_t> out_ptr) {
  Crossing c{Memory(guest), encoding};
  try {
    // Later steps index both lists together, so their lengths must agree before anything is
    // allocated or written.
    if (values.size() != types.size()) trap("wrong number of values");
    std::vector<core::Val> out;
    if (flatten_all(types).size() > max_flat) {
      const TypeRef tuple = tuple_of(types);
      Value all;
      all.items = values;
      // With out_ptr the caller has already named the place, as for the last parameter of
      // lowered_signature; otherwise the guest allocates it. Both pointers get the same check of
      // range and alignment for the whole tuple.
      const std::uint32_t ptr = out_ptr ? *out_ptr : c.memory.allocate(size_of(*tuple), align_of(*tuple));
      (void)c.memory.at(ptr, size_of(*tuple), align_of(*tuple));
      store(c, *tuple, all, ptr);
      // A pointer that the caller gave is not handed back, so the list stays empty in that case.
      // When the values fit flat, out_ptr isn't used at all.
      if (!out_ptr) out.push_back({FlatType::i32, ptr});
      return out;
    }
    for (std::size_t i = 0; i < types.size(); ++i) lower_flat(c, *types[i], values[i], out);
    return out;
  } catch (const detail::Refusal& t) {
    return fail(t.reason);
  }
}

}  // namespace zqv::tools::component
