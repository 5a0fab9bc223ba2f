#include "zqv-gateway/parse_arena.hpp"

#include <gtest/gtest.h>

#include <cmark-gfm.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zqv::gateway {
namespace {

bool all_zero(const void* room, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(room);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(ParseArena, GrowingKeepsContentsInPlaceOrMoved) {
  ParseArena arena;
  cmark_mem* mem = arena.allocator();
  // The latest allocation grows in place; an older one moves with its bytes.
  auto* latest = static_cast<char*>(mem->realloc(nullptr, 5));
  std::memcpy(latest, "abcde", 5);
  EXPECT_EQ(mem->realloc(latest, 40), latest);
  auto* older = static_cast<char*>(mem->calloc(3, 8));
  std::memcpy(older, "0123456789", 10);
  void* other = mem->calloc(1, 16);
  auto* moved = static_cast<char*>(mem->realloc(older, 1000));
  EXPECT_NE(moved, older);
  EXPECT_EQ(std::string(moved, 10), "0123456789");
  EXPECT_EQ(std::string(latest, 5), "abcde");
  // Shrinking keeps the start; nothing written over its neighbour.
  EXPECT_EQ(std::string(static_cast<char*>(mem->realloc(moved, 4)), 4), "0123");
  EXPECT_TRUE(all_zero(other, 16));
  mem->free(latest);
}

TEST(ParseArena, ServesZeroedRoomBeyondABlockAndOverManyBlocks) {
  ParseArena arena;
  cmark_mem* mem = arena.allocator();
  // Larger than any block, then enough small pieces to need more blocks,
  // each written in full: none may overlap another.
  const std::size_t large = std::size_t{9} << 20;
  auto* big = static_cast<unsigned char*>(mem->calloc(large, 1));
  EXPECT_TRUE(all_zero(big, large));
  std::memset(big, 0xAB, large);
  std::vector<unsigned char*> pieces;
  for (int i = 0; i < 20000; ++i) {
    auto* piece = static_cast<unsigned char*>(mem->calloc(1, 100 + i % 300));
    ASSERT_TRUE(all_zero(piece, 100 + i % 300));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(piece) % alignof(std::max_align_t), 0u);
    std::memset(piece, i % 251, 100 + i % 300);
    pieces.push_back(piece);
  }
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(pieces[i][99 + i % 300], i % 251) << i;
  EXPECT_EQ(big[large - 1], 0xAB);
}

}  // namespace
}  // namespace zqv::gateway
