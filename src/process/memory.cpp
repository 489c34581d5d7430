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

constexpr std::size_t huge_page_size = std::size_t{2} << 20;
constexpr std::size_t page_size = 4096;

constexpr std::size_t whole_pages(std::size_t bytes) noexcept {
  return (bytes + page_size - 1) / page_size * page_size;
}

class huge_page_resource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (alignment > huge_page_size || bytes > SIZE_MAX - 2 * huge_page_size) {
      throw std::bad_alloc();
    }
    // Mapped with a huge page's room to spare, then cut to a block that starts on a
    // huge page. Its last part, short of a whole huge page, stays in small pages, so
    // that nothing past the block's end is ever made resident.
    const std::size_t size = whole_pages(bytes);
    const std::size_t mapped = size + huge_page_size;
    void* const start =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) {
      throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t aligned = (address + huge_page_size - 1) & ~(huge_page_size - 1);
    if (aligned != address) {
      ::munmap(start, aligned - address);
    }
    ::munmap(reinterpret_cast<void*>(aligned + size), address + mapped - (aligned + size));
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block is the same, in small pages.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t) override {
    ::munmap(block, whole_pages(bytes));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource& huge_page_memory() noexcept {
  // Built in place and never destroyed, as process_heap().
  alignas(huge_page_resource) static unsigned char storage[sizeof(huge_page_resource)];
  static auto* const memory = new (storage) huge_page_resource();
  return *memory;
}
