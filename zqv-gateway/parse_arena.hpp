#pragma once
// Memory for one Markdown parse: cmark's allocations are cut from a few large
// blocks, and all of it goes back at once when the arena ends, after the
// parse's tree is freed (the first block stays with the thread for its next
// parse). cmark asks for memory per node, delimiter and text
// buffer; through malloc and free that was a third of a render's work.
// cmark-gfm's own program parses into an arena for the same reason.
//
// cmark's allocator hooks carry no context, so they serve the thread's
// latest arena: an arena is made, used and ended on one thread.
//
//   ParseArena arena;
//   cmark_parser* parser = cmark_parser_new_with_mem(options, arena.allocator());
//   ... parse, walk, cmark_node_free, cmark_parser_free ...
//   // the arena's end returns the memory

#include <cstddef>
#include <memory>
#include <vector>

struct cmark_mem;

namespace zqv::gateway {

class ParseArena {
 public:
  ParseArena();
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // Hooks that allocate from this arena; valid while it lives.
  cmark_mem* allocator() const;

  // Zeroed room for `count` objects of `size` bytes.
  void* allocate_zeroed(std::size_t count, std::size_t size);
  // `old` grown or shrunk to `size` bytes, its contents kept; in place when
  // it is the latest allocation and the block has room.
  void* reallocate(void* old, std::size_t size);

 private:
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
  };

  void* allocate(std::size_t size);
  void start_block(std::size_t need);

  std::vector<Block> blocks_;
  std::byte* free_ = nullptr;  // the free room of the last block, up to end_
  std::byte* end_ = nullptr;
  std::byte* latest_ = nullptr;  // the last allocation, which may grow in place
  ParseArena* outer_;
};

}  // namespace zqv::gateway
