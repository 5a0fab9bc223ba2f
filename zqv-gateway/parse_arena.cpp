#include "zqv-gateway/parse_arena.hpp"

#include <cmark-gfm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zqv::gateway {
namespace {

// Each allocation is preceded by its size, for a later reallocation.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = kAlign;
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestBlock = std::size_t{4} << 20;
// Far beyond any parse; keeps the sizes below from overflowing.
constexpr std::size_t kLargestAllocation = std::size_t{1} << 40;

thread_local ParseArena* current_arena = nullptr;
// The first block of the thread's last arena, kept for its next one: most
// parses (a chat message) fit in it, and taking 64 KiB from malloc and
// giving it back on every parse cost as much as the parse.
thread_local std::unique_ptr<std::byte[]> spare_first_block;

std::size_t rounded(std::size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

std::size_t& size_of(void* allocation) {
  return *reinterpret_cast<std::size_t*>(static_cast<std::byte*>(allocation) - kHeader);
}

// Out of memory ends the program, as cmark's own allocator does.
[[noreturn]] void out_of_memory() {
  std::fputs("Markdown parse: out of memory\n", stderr);
  std::abort();
}

void* arena_calloc(std::size_t count, std::size_t size) { return current_arena->allocate_zeroed(count, size); }
void* arena_realloc(void* old, std::size_t size) { return current_arena->reallocate(old, size); }
// Memory is only ever returned whole, at the arena's end.
void arena_free(void*) {}

cmark_mem arena_hooks{arena_calloc, arena_realloc, arena_free};

}  // namespace

ParseArena::ParseArena() : outer_(current_arena) { current_arena = this; }

ParseArena::~ParseArena() {
  current_arena = outer_;
  if (!blocks_.empty() && blocks_.front().size == kFirstBlock) spare_first_block = std::move(blocks_.front().bytes);
}

cmark_mem* ParseArena::allocator() const { return &arena_hooks; }

void ParseArena::start_block(std::size_t need) {
  const std::size_t grown = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  const std::size_t size = std::max(grown, need);
  Block block{size == kFirstBlock && spare_first_block
                  ? std::move(spare_first_block)
                  : std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]),
              size};
  if (!block.bytes) out_of_memory();
  free_ = block.bytes.get();
  end_ = free_ + size;
  blocks_.push_back(std::move(block));
}

void* ParseArena::allocate(std::size_t size) {
  if (size > kLargestAllocation) out_of_memory();
  const std::size_t need = kHeader + rounded(size);
  if (static_cast<std::size_t>(end_ - free_) < need) start_block(need);
  latest_ = free_ + kHeader;
  free_ += need;
  size_of(latest_) = size;
  return latest_;
}

void* ParseArena::allocate_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory();
  void* room = allocate(count * size);
  std::memset(room, 0, count * size);
  return room;
}

void* ParseArena::reallocate(void* old, std::size_t size) {
  if (old == nullptr) return allocate(size);
  std::size_t& old_size = size_of(old);
  if (old == latest_ && size <= kLargestAllocation && static_cast<std::size_t>(end_ - latest_) >= rounded(size)) {
    free_ = latest_ + rounded(size);
    old_size = size;
    return old;
  }
  const std::size_t kept = std::min(old_size, size);
  void* moved = allocate(size);
  std::memcpy(moved, old, kept);
  return moved;
}

}  // namespace zqv::gateway
