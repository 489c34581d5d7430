#include "list/association_list.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "list/pages_ahead.hpp"
#include "process/memory.hpp"

namespace {

// The program's arena: the first block in the program's image, zeros that the
// system gives a page at a time as they are first written, so that a run whose
// list is small maps nothing and starts no helper; then blocks from the system,
// the first of 1 MiB, each twice the one before.
constexpr std::size_t image_block_size = std::size_t{64} << 10;
constexpr std::size_t first_mapped_block = std::size_t{1} << 20;
alignas(64) unsigned char image_block[image_block_size];

// The smallest array whose pages are made ready in one call before it is written:
// sixteen pages, below which the call costs about what it saves.
constexpr std::size_t least_ready_at_once = std::size_t{64} << 10;

// Nodes are cut from chunks taken from the arena, by a pointer bump with nothing
// else to do; each new chunk tells the page helper how far the block is written.
// A chunk is a whole number of nodes, about 16 KiB whatever a node's size on the
// machine (32 bytes with 8-byte pointers, 28 with 4-byte ones): the chunk's end is
// met exactly by the bump, never overrun.
constexpr std::size_t nodes_per_chunk = (std::size_t{1} << 14) / sizeof(association_node);
constexpr std::size_t node_chunk_size = nodes_per_chunk * sizeof(association_node);
static_assert(node_chunk_size <= image_block_size);

// What each block from the upstream starts with, so that a restart can give every
// block back.
struct block_header {
  block_header* previous;
  std::size_t size;
};

// Room for one object of type T, built in place later.
template <typename T>
struct storage_for {
  alignas(T) unsigned char bytes[sizeof(T)] = {};
};

// The arena, constant-initialised: cutting a node needs no guard, only the chunk's
// bounds, which start out empty, and the first use sets the program's arena up.
struct list_arena {
  storage_for<pages_ahead> ahead;
  pages_ahead* pages = nullptr;
  block_source blocks{};
  // The newest block from the upstream, the room left in the block being cut, the
  // size of the next block and whether each is twice the one before.
  block_header* newest = nullptr;
  unsigned char* cursor = nullptr;
  unsigned char* block_end = nullptr;
  std::size_t next_size = 0;
  bool growing = false;
  // The chunk that nodes are being cut from.
  unsigned char* next_node = nullptr;
  unsigned char* chunk_end = nullptr;

  // Blocks from `upstream`, through a page helper, of `size`; for the program's own
  // arena (`image`), the image block first, then blocks that each double.
  void start(const block_source& upstream, std::size_t size, bool image) noexcept {
    pages = new (ahead.bytes) pages_ahead(upstream);
    blocks = pages->source();
    newest = nullptr;
    cursor = image ? image_block : nullptr;
    block_end = image ? image_block + image_block_size : nullptr;
    next_size = size;
    growing = image;
    next_node = chunk_end = nullptr;
  }

  void release() noexcept {
    for (block_header* block = newest; block != nullptr;) {
      block_header* const previous = block->previous;
      blocks.give_back(blocks.context, block, block->size, 64);
      block = previous;
    }
    newest = nullptr;
    pages->~pages_ahead();
    pages = nullptr;
  }

  // `bytes` at `alignment` (at most 64), from the block being cut or a new one.
  void* allocate(std::size_t bytes, std::size_t alignment) noexcept {
    if (pages == nullptr) {
      start(system_pages(), first_mapped_block, true);
    }
    const auto at = reinterpret_cast<std::uintptr_t>(cursor);
    const std::uintptr_t aligned = (at + alignment - 1) & ~std::uintptr_t{alignment - 1};
    if (cursor == nullptr || aligned > reinterpret_cast<std::uintptr_t>(block_end) ||
        reinterpret_cast<std::uintptr_t>(block_end) - aligned < bytes) {
      return allocate_in_new_block(bytes, alignment);
    }
    cursor = reinterpret_cast<unsigned char*>(aligned) + bytes;
    return reinterpret_cast<void*>(aligned);
  }

  [[gnu::noinline]] void* allocate_in_new_block(std::size_t bytes, std::size_t alignment) noexcept {
    constexpr std::size_t header = 64;
    static_assert(sizeof(block_header) <= header);
    std::size_t size = next_size;
    if (size < header + alignment || bytes > size - header - alignment) {
      size = bytes + header + alignment;  // memory runs out long before this overflows
    }
    auto* const block = static_cast<block_header*>(take_or_end(blocks, size, 64));
    *block = {newest, size};
    newest = block;
    if (growing && size <= SIZE_MAX / 2) {
      next_size = size * 2;
    }
    cursor = reinterpret_cast<unsigned char*>(block) + header;
    block_end = reinterpret_cast<unsigned char*>(block) + size;
    return allocate(bytes, alignment);
  }

  void* allocate_node() noexcept {
    if (next_node == chunk_end) {
      take_chunk();
    }
    void* const node = next_node;
    next_node += sizeof(association_node);
    return node;
  }

  // Out of line, so that allocate_node() stays small enough to inline.
  [[gnu::noinline]] void take_chunk() noexcept {
    next_node = static_cast<unsigned char*>(allocate(node_chunk_size, alignof(association_node)));
    chunk_end = next_node + node_chunk_size;
    // Chunks follow one another in a block: the next ones' pages are made ready.
    pages->reached(chunk_end);
  }
};

constinit list_arena node_arena;

}  // namespace

association* arena_array(std::size_t count) noexcept {
  // Memory runs out long before count * sizeof(association) could overflow.
  const std::size_t bytes = count * sizeof(association);
  void* const array = node_arena.allocate(bytes, alignof(association));
  // The array is written whole as soon as it is had: its pages are made ready in
  // one call rather than a fault at each (on 32 MiB of distinct dates the main thread
  // now takes 0.92 of its time before).
  if (bytes >= least_ready_at_once) {
    make_pages_ready(array, bytes);
  }
  return static_cast<association*>(array);
}

void restart_arena(const block_source& upstream, std::size_t block_size) noexcept {
  if (node_arena.pages != nullptr) {
    node_arena.release();
  }
  node_arena.start(upstream, block_size, false);
}

association_list list_prepend(association a, association_list list) noexcept {
  return new (node_arena.allocate_node()) association_node{a, list};
}
