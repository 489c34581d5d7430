#include "list/association_list.hpp"

#include <new>

#include "list/pages_ahead.hpp"
#include "process/memory.hpp"

namespace {

// The first arena block; each later one is larger than the one before.
constexpr std::size_t first_block_size = std::size_t{1} << 20;

// Nodes are cut from chunks of this size taken from the arena, by a pointer bump:
// a call into the arena for every node would cost more than the node's own work.
constexpr std::size_t node_chunk_size = std::size_t{1} << 14;
static_assert(node_chunk_size % sizeof(association_node) == 0);

// Room for one object of type T, built in place later.
template <typename T>
struct storage_for {
  alignas(T) unsigned char bytes[sizeof(T)] = {};
};

// The arena and the resources it takes its blocks through, built in place on first
// use and never destroyed, so that nodes stay valid until the process ends, and
// the chunk that nodes are being cut from. Constant-initialised: cutting a node
// needs no guard, only the chunk's bounds, which start out empty.
struct list_arena {
  storage_for<exhaustion_ending_resource> upstream;
  storage_for<pages_ahead_resource> ahead;
  storage_for<std::pmr::monotonic_buffer_resource> arena;
  pages_ahead_resource* pages = nullptr;
  std::pmr::monotonic_buffer_resource* resource = nullptr;
  unsigned char* next_node = nullptr;
  unsigned char* chunk_end = nullptr;

  void start(std::pmr::memory_resource& base, std::size_t first_block) noexcept {
    auto* const blocks = new (upstream.bytes) exhaustion_ending_resource(&base);
    pages = new (ahead.bytes) pages_ahead_resource(blocks);
    resource = new (arena.bytes) std::pmr::monotonic_buffer_resource(first_block, pages);
    next_node = chunk_end = nullptr;
  }

  std::pmr::monotonic_buffer_resource& blocks() noexcept {
    if (resource == nullptr) {
      start(system_pages(), first_block_size);
    }
    return *resource;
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
    next_node =
        static_cast<unsigned char*>(blocks().allocate(node_chunk_size, alignof(association_node)));
    chunk_end = next_node + node_chunk_size;
    // Chunks follow one another in a block: the next ones' pages are made ready.
    pages->reached(chunk_end);
  }
};

constinit list_arena node_arena;

}  // namespace

std::pmr::memory_resource& arena_memory() noexcept {
  return node_arena.blocks();
}

void restart_arena(std::pmr::memory_resource& upstream, std::size_t first_block) noexcept {
  node_arena.blocks().~monotonic_buffer_resource();
  node_arena.start(upstream, first_block);
}

association_list list_prepend(association a, association_list list) noexcept {
  return new (node_arena.allocate_node()) association_node{a, list};
}
