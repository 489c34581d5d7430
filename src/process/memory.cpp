#include "process/memory.hpp"

#include <new>

#include "process/diagnostics.hpp"

void* exhaustion_ending_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  try {
    return upstream_->allocate(bytes, alignment);
  } catch (const std::bad_alloc&) {
    report("out of memory");
    end_process(exit_status::out_of_memory);
  }
}

void exhaustion_ending_resource::do_deallocate(void* block, std::size_t bytes,
                                               std::size_t alignment) {
  upstream_->deallocate(block, bytes, alignment);
}

bool exhaustion_ending_resource::do_is_equal(
    const std::pmr::memory_resource& other) const noexcept {
  return this == &other;
}

std::pmr::memory_resource& process_heap() noexcept {
  // Built in place and never destroyed: blocks made from it may be in use until
  // the very end of the process, exit handlers included.
  alignas(
      exhaustion_ending_resource) static unsigned char storage[sizeof(exhaustion_ending_resource)];
  static auto* const heap =
      new (storage) exhaustion_ending_resource(std::pmr::new_delete_resource());
  return *heap;
}
