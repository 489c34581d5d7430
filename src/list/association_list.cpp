#include "list/association_list.hpp"

#include <new>

#include "association/association_text.hpp"
#include "process/memory.hpp"

namespace {

// The first arena block; each later one is larger than the one before.
constexpr std::size_t first_block_size = std::size_t{1} << 20;

}  // namespace

std::pmr::memory_resource& list_memory() noexcept {
  // Built in place and never destroyed, so nodes stay valid until the process ends.
  alignas(std::pmr::monotonic_buffer_resource) static unsigned char
      storage[sizeof(std::pmr::monotonic_buffer_resource)];
  static auto* const arena =
      new (storage) std::pmr::monotonic_buffer_resource(first_block_size, &process_heap());
  return *arena;
}

association_list list_prepend(association a, association_list list) noexcept {
  void* memory = list_memory().allocate(sizeof(association_node), alignof(association_node));
  return new (memory) association_node{a, list};
}

void show_association_list(association_list list) noexcept {
  for (association_list cursor = list; list_is_empty(cursor) == 0; cursor = list_rest(cursor)) {
    show_association(list_first(cursor));
  }
}
