#include "process/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "process/diagnostics.hpp"
#include "process/messages.hpp"

void* exhaustion_ending_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  try {
    return upstream_->allocate(bytes, alignment);
  } catch (const std::bad_alloc&) {
    report(_("out of memory"));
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

namespace {

constexpr std::size_t page_size = 4096;

constexpr std::size_t whole_pages(std::size_t bytes) noexcept {
  return (bytes + page_size - 1) / page_size * page_size;
}

class system_page_resource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (alignment > page_size || bytes > SIZE_MAX - page_size) {
      throw std::bad_alloc();
    }
    void* const block = ::mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      throw std::bad_alloc();
    }
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t) override {
    ::munmap(block, whole_pages(bytes));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource& system_pages() noexcept {
  // Built in place and never destroyed, as process_heap().
  alignas(system_page_resource) static unsigned char storage[sizeof(system_page_resource)];
  static auto* const memory = new (storage) system_page_resource();
  return *memory;
}
