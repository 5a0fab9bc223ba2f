/*
 * Checks how component values turn into core values and guest memory and back, with an in-memory
 * guest in place of a real module. The tests build type trees with small helpers, then either ask
 * for sizes, alignments and signatures or pass values through `lower_values` and `lift_values`.
 * Both calls reach the guest only through its memory, its allocator and its handle table, so a
 * test can plant bytes by hand or inspect what was written. Expected error texts are compared word
 * for word.
 */
#include "zqv-tools/component/abi.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace zqv::tools::component {
namespace abi_test {

using K = ValueType::Kind;
using core::ValType;

TypeRef prim(K kind) { return make_type(kind); }

// Leaves `names` empty for kinds that have none, such as option. A null entry in `types` stands
// for a variant case without a payload.
TypeRef compound(K kind, std::vector<TypeRef> types, std::vector<std::string> names = {}) {
  auto t = std::make_shared<ValueType>();
  t->kind = kind;
  t->types = std::move(types);
  t->names = std::move(names);
  return t;
}

// Makes a flags or enum type of any size, so that tests can cross the counts where the layout gets
// wider.
TypeRef labels(K kind, std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("n" + std::to_string(i));
  return compound(kind, {}, std::move(names));
}

// A guest with a plain byte array, a bump allocator and a handle table.
class FakeGuest final : public Guest {
 public:
  // The array never grows, so whatever a test lowers has to fit in `size` along with the 1024
  // bytes below the first allocation.
  explicit FakeGuest(std::size_t size = 65536) : bytes(size) {}
  std::optional<core::MemoryView> memory() override { return core::MemoryView{bytes.data(), bytes.size()}; }
  // Ignores the old pointer and size: every call is a fresh allocation, and nothing is copied or
  // freed. The address is rounded up to `align`, which mustn't be 0: with `next` at 1029 and an
  // alignment of 4 it returns 1032.
  Result<std::uint32_t> realloc(std::uint32_t, std::uint32_t, std::uint32_t align, std::uint32_t size) override {
    next = (next + align - 1) / align * align;
    const std::uint32_t ptr = next;
    next += size;
    ++reallocs;
    return ptr;
  }
  // Moves ownership out: the entry is erased, so a second take of the same handle fails. A handle
  // of another resource fails too and stays in the table.
  Result<std::uint32_t> take_own(std::uint32_t resource, std::uint32_t handle) override {
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.first != resource) return fail("unknown handle");
    const std::uint32_t rep = it->second.second;
    handles.erase(it);
    return rep;
  }
  // Same lookup as `take_own`, but the entry stays, since a borrow leaves the guest its handle.
  Result<std::uint32_t> take_borrow(std::uint32_t resource, std::uint32_t handle) override {
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.first != resource) return fail("unknown handle");
    return it->second.second;
  }
  // Counts up before storing, so the first handle is 1 and 0 is never given out; numbers aren't
  // reused after a take.
  Result<std::uint32_t> give_own(std::uint32_t resource, std::uint32_t rep) override {
    handles[++last_handle] = {resource, rep};
    return last_handle;
  }
  Result<std::uint32_t> give_borrow(std::uint32_t resource, std::uint32_t rep) override {
    return give_own(resource, rep);
  }

  std::vector<std::uint8_t> bytes;
  // Allocations start at 1024 to stay clear of the bytes that tests place by hand at 10, 100 and
  // 200.
  std::uint32_t next = 1024;
  int reallocs = 0;
  // Handle to resource identity and rep, in that order.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> handles;
  std::uint32_t last_handle = 0;
};

TEST(CanonicalAbi, LayoutAndFlattening) {
  const TypeRef str = prim(K::string);
  const TypeRef record = compound(K::record, {prim(K::u8), prim(K::u32), str}, {"a", "b", "c"});
  // The u8 sits at 0, the u32 at 4 after padding, and the string's pointer and length at 8 and 12,
  // which makes 16.
  EXPECT_EQ(size_of(*record), 16u);
  EXPECT_EQ(align_of(*record), 4u);
  EXPECT_EQ(flatten(*record), (std::vector<ValType>{ValType::i32, ValType::i32, ValType::i32, ValType::i32}));

  const TypeRef answer = make_result(str, str);
  // One discriminant byte padded to 4, then 8 bytes of string. Both cases share the same two flat
  // slots, so flattening gives three values and not five.
  EXPECT_EQ(size_of(*answer), 12u);
  EXPECT_EQ(flatten(*answer), (std::vector<ValType>{ValType::i32, ValType::i32, ValType::i32}));

  const TypeRef maybe = compound(K::option, {prim(K::u64)});
  // The u64 payload has to start at a multiple of 8, so the one-byte discriminant costs 8 bytes.
  EXPECT_EQ(size_of(*maybe), 16u);
  EXPECT_EQ(align_of(*maybe), 8u);
  const TypeRef mixed = compound(K::variant, {prim(K::f32), prim(K::u64), nullptr}, {"x", "y", "z"});
  // Cases share slots: f32 and u64 differ in width, so the slot widens to i64, while f32 and u32
  // below both fit an i32.
  EXPECT_EQ(flatten(*mixed), (std::vector<ValType>{ValType::i32, ValType::i64}));
  const TypeRef float_or_int = compound(K::variant, {prim(K::f32), prim(K::u32)}, {"x", "y"});
  EXPECT_EQ(flatten(*float_or_int), (std::vector<ValType>{ValType::i32, ValType::i32}));

  // Flags take no bytes when empty, one byte up to 8 labels, two up to 16, then whole 32-bit
  // words: 33 labels need two words, thus 8 bytes.
  EXPECT_EQ(size_of(*labels(K::flags, 0)), 0u);
  EXPECT_EQ(size_of(*labels(K::flags, 8)), 1u);
  EXPECT_EQ(size_of(*labels(K::flags, 9)), 2u);
  EXPECT_EQ(size_of(*labels(K::flags, 33)), 8u);
  EXPECT_EQ(flatten(*labels(K::flags, 33)).size(), 2u);
  // 300 cases don't fit the 256 values of a single byte, so the discriminant takes two.
  EXPECT_EQ(size_of(*labels(K::enum_, 300)), 2u);

  // The tool interface's call: four flat parameters, the result through memory.
  const core::FuncType lifted = lifted_signature({str, str}, answer);
  // Each string is a pointer and a length. The result flattens to three values, more than the one
  // a core function may return here, so lifting returns a pointer to it, and lowering takes that
  // pointer as a fifth parameter.
  EXPECT_EQ(lifted.params.size(), 4u);
  EXPECT_EQ(lifted.results, std::vector<ValType>{ValType::i32});
  const core::FuncType lowered = lowered_signature({str, str}, answer);
  EXPECT_EQ(lowered.params.size(), 5u);
  EXPECT_TRUE(lowered.results.empty());
  // One more than the 16 flat parameters allowed, so all of them move to memory behind a single
  // pointer.
  std::vector<TypeRef> seventeen(17, prim(K::u32));
  EXPECT_EQ(lifted_signature(seventeen, nullptr).params, std::vector<ValType>{ValType::i32});
}

TEST(CanonicalAbi, ValuesCrossBothWaysInEveryEncoding) {
  const TypeRef str = prim(K::string);
  const TypeRef point = compound(K::record, {prim(K::s16), prim(K::f64), prim(K::char_)}, {"x", "y", "c"});
  const TypeRef choice = compound(K::variant, {prim(K::f32), prim(K::u64), nullptr}, {"x", "y", "z"});
  const std::vector<TypeRef> types = {str,
                                      make_list(point),
                                      choice,
                                      compound(K::option, {str}),
                                      make_result(nullptr, str),
                                      labels(K::flags, 40),
                                      prim(K::bool_),
                                      prim(K::s8),
                                      make_list(str)};

  Value pt;
  // Signed numbers are held sign-extended to 64 bits, so this s16 is -2; floats are held as their
  // raw bits.
  pt.items = {Value{0xFFFFFFFFFFFFFFFEull, {}, {}}, Value{0x400921FB54442D18ull, {}, {}}, Value{0x1F600, {}, {}}};
  Value list_of_points;
  list_of_points.items = {pt, pt};
  Value f32_case = Value::of_case(0, Value{0x3FC00000, {}, {}});
  Value strings;
  strings.items = {Value::of_string("a"), Value::of_string(""), Value::of_string("grüße")};
  const std::vector<Value> values = {Value::of_string("h\xC3\xA9llo \xF0\x9F\x98\x80"),
                                     list_of_points,
                                     f32_case,
                                     Value::of_case(1, Value::of_string("some")),
                                     Value::of_case(1, Value::of_string("bad")),
                                     Value{(1ull << 39) | 5, {}, {}},
                                     Value{1, {}, {}},
                                     Value{0xFFFFFFFFFFFFFF80ull, {}, {}},
                                     strings};

  // Each round gets a new guest. The nine types flatten to 18 values: a limit of 64 keeps them
  // flat, while 0 forces them all through memory, so both paths must give the same values back.
  for (Encoding encoding : {Encoding::utf8, Encoding::utf16, Encoding::latin1_utf16}) {
    for (std::size_t max_flat : {std::size_t{64}, std::size_t{0}}) {
      FakeGuest guest;
      Result<std::vector<core::Val>> flat = lower_values(guest, encoding, types, values, max_flat);
      ASSERT_TRUE(flat) << flat.error().message();
      Result<std::vector<Value>> back = lift_values(guest, encoding, types, *flat, max_flat);
      ASSERT_TRUE(back) << back.error().message();
      ASSERT_EQ(back->size(), values.size());
      EXPECT_EQ((*back)[0].text, values[0].text);
      EXPECT_EQ((*back)[1].items.size(), 2u);
      EXPECT_EQ((*back)[1].items[1].items[0].bits, 0xFFFFFFFFFFFFFFFEull);
      EXPECT_EQ((*back)[1].items[1].items[1].bits, 0x400921FB54442D18ull);
      EXPECT_EQ((*back)[1].items[1].items[2].bits, 0x1F600u);
      EXPECT_EQ((*back)[2].bits, 0u);
      // In the flat round these f32 bits travel in an i64 slot shared with the u64 case and must
      // come out unchanged.
      EXPECT_EQ((*back)[2].items.at(0).bits, 0x3FC00000u);
      EXPECT_EQ((*back)[3].items.at(0).text, "some");
      EXPECT_EQ((*back)[4].bits, 1u);
      EXPECT_EQ((*back)[4].items.at(0).text, "bad");
      // Flag 39 lies in the second 32-bit word, as its bit 7, so this fails if the words are
      // swapped or the upper one is lost.
      EXPECT_EQ((*back)[5].bits, (1ull << 39) | 5);
      EXPECT_EQ((*back)[6].bits, 1u);
      EXPECT_EQ((*back)[7].bits, 0xFFFFFFFFFFFFFF80ull);
      ASSERT_EQ((*back)[8].items.size(), 3u);
      EXPECT_EQ((*back)[8].items[2].text, "grüße");
    }
  }
}

TEST(CanonicalAbi, StringEncodingsInMemory) {
  FakeGuest guest;
  const std::vector<TypeRef> types = {prim(K::string)};
  // Latin-1 text stays one byte a character; other text becomes tagged UTF-16.
  Result<std::vector<core::Val>> latin =
      lower_values(guest, Encoding::latin1_utf16, types, {Value::of_string("grüße")}, 16);
  ASSERT_TRUE(latin);
  // The length counts Latin-1 bytes: "grüße" is 5 here but 7 in UTF-8, and its third byte is ü as
  // 0xFC.
  EXPECT_EQ((*latin)[1].bits, 5u);
  EXPECT_EQ(guest.bytes[(*latin)[0].bits + 2], 0xFC);
  Result<std::vector<core::Val>> wide = lower_values(guest, Encoding::latin1_utf16, types, {Value::of_string("€")}, 16);
  ASSERT_TRUE(wide);
  // The euro sign is one UTF-16 unit; bit 31 of the length tags the text as UTF-16.
  EXPECT_EQ((*wide)[1].bits, 1u | (1u << 31));
  // UTF-16 from the guest: a surrogate pair, then an unpaired surrogate.
  const std::uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
  // Little-endian units 0xD83D and 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  std::memcpy(guest.bytes.data() + 100, pair, 4);
  Result<std::vector<Value>> smile =
      lift_values(guest, Encoding::utf16, types, {{ValType::i32, 100}, {ValType::i32, 2}}, 16);
  ASSERT_TRUE(smile);
  EXPECT_EQ((*smile)[0].text, "\xF0\x9F\x98\x80");
  // A length of one unit cuts the pair in half.
  EXPECT_FALSE(lift_values(guest, Encoding::utf16, types, {{ValType::i32, 100}, {ValType::i32, 1}}, 16));
}

TEST(CanonicalAbi, GuestPointersAreChecked) {
  FakeGuest guest(4096);
  const std::vector<TypeRef> str = {prim(K::string)};
  const auto lift = [&](const std::vector<TypeRef>& types, std::vector<core::Val> flat, std::size_t max = 16) {
    Result<std::vector<Value>> r = lift_values(guest, Encoding::utf8, types, flat, max);
    return r ? std::string("(lifted)") : r.error().message();
  };
  // 4000 + 96 ends exactly at the 4096 bytes of memory, which is allowed; one byte more isn't.
  EXPECT_EQ(lift(str, {{ValType::i32, 4000}, {ValType::i32, 96}}), "(lifted)");
  EXPECT_EQ(lift(str, {{ValType::i32, 4000}, {ValType::i32, 97}}), "a pointer is out of bounds");
  EXPECT_EQ(lift(str, {{ValType::i32, 0xFFFFFFFF}, {ValType::i32, 0xFFFFFFFF}}), "a pointer is out of bounds");
  // 0xC3 opens a two-byte sequence, and the length of 1 cuts it off.
  guest.bytes[10] = 0xC3;
  EXPECT_EQ(lift(str, {{ValType::i32, 10}, {ValType::i32, 1}}), "a string isn't valid UTF-8");
  // Address 2 isn't a multiple of 4. In the count case, 0x40000001 elements of 4 bytes are
  // 0x100000004 bytes, which 32 bits would shorten to 4.
  const std::vector<TypeRef> words = {make_list(prim(K::u32))};
  EXPECT_EQ(lift(words, {{ValType::i32, 2}, {ValType::i32, 1}}), "a pointer isn't aligned");
  // A huge count times the element size mustn't wrap around.
  EXPECT_EQ(lift(words, {{ValType::i32, 4}, {ValType::i32, 0x40000001}}), "a pointer is out of bounds");
  const std::vector<TypeRef> chars = {prim(K::char_)};
  EXPECT_EQ(lift(chars, {{ValType::i32, 0xD800}}), "a char isn't a Unicode scalar value");
  const std::vector<TypeRef> answer = {make_result(prim(K::string), prim(K::string))};
  // With a limit of 1 the result arrives as a pointer to its 12 bytes, discriminant first; only 0
  // and 1 are valid cases.
  guest.bytes[200] = 2;
  EXPECT_EQ(lift(answer, {{ValType::i32, 200}}, 1), "a variant's case is out of range");
  // 4088 + 12 = 4100 runs past the end, although the discriminant itself is within memory.
  EXPECT_EQ(lift(answer, {{ValType::i32, 4088}}, 1), "a pointer is out of bounds");
  EXPECT_EQ(lift(answer, {{ValType::i32, 201}}, 1), "a pointer isn't aligned");
}

TEST(CanonicalAbi, HandlesGoThroughTheGuestsTable) {
  FakeGuest guest;
  auto own = std::make_shared<ValueType>();
  own->kind = K::own;
  // Has to be the same number on both ways, since the guest's table compares it on every take.
  own->resource = 7;
  // 42 is the host's rep; the guest only sees the handle it was given for it.
  Result<std::vector<core::Val>> given = lower_values(guest, Encoding::utf8, {own}, {Value{42, {}, {}}}, 16);
  ASSERT_TRUE(given);
  const std::uint64_t handle = (*given)[0].bits;
  EXPECT_EQ(guest.handles.size(), 1u);
  Result<std::vector<Value>> taken = lift_values(guest, Encoding::utf8, {own}, {{ValType::i32, handle}}, 16);
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)[0].bits, 42u);
  EXPECT_TRUE(guest.handles.empty());
  // Lifting the own handle above emptied its entry, so using it again must fail.
  EXPECT_FALSE(lift_values(guest, Encoding::utf8, {own}, {{ValType::i32, handle}}, 16));
}

}  // namespace abi_test
}  // namespace zqv::tools::component
