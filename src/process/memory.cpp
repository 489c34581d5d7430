/*
 * Hands out memory through two constant records of function pointers, one over the C library's
 * heap and one over anonymous mappings. take_or_end() calls through whichever record it is given
 * and turns a null into the end of the process. Neither source notes the sizes it gave, so a block
 * goes back with the size it was asked for.
 */
#include "process/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "process/diagnostics.hpp"
#include "process/messages.hpp"

std::size_t page_size() noexcept {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t whole_pages(std::size_t bytes) noexcept {
  const std::size_t page = page_size();
  // With 4096-byte pages, 4097 becomes 8192 / 4096 * 4096 = 8192, while 0 stays 0.
  return (bytes + page - 1) / page * page;
}

namespace {

void* heap_take(void*, std::size_t bytes, std::size_t alignment) noexcept {
  // posix_memalign takes any size (aligned_alloc wants a multiple of the
  // alignment, which would waste most of a page on a small block aligned to one),
  // and an alignment of at least a pointer's.
  alignment = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  void* block = nullptr;
  return ::posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

// free() needs only the address; the other parameters fit the signature block_source asks for.
void heap_give_back_block(void*, void* block, std::size_t, std::size_t) noexcept {
  std::free(block);
}

void* pages_take(void*, std::size_t bytes, std::size_t alignment) noexcept {
  // mmap promises no more than page alignment, and the size limit keeps the sum in whole_pages()
  // from wrapping.
  if (alignment > page_size() || bytes > SIZE_MAX - page_size()) {
    return nullptr;
  }
  // mmap refuses a length of zero, so an empty block takes one page; pages_give_back() must round
  // the same way.
  void* const block = ::mmap(nullptr, whole_pages(bytes == 0 ? 1 : bytes), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void pages_give_back(void*, void* block, std::size_t bytes, std::size_t) noexcept {
  ::munmap(block, whole_pages(bytes == 0 ? 1 : bytes));
}

constexpr block_source heap{heap_take, heap_give_back_block, nullptr};
constexpr block_source pages{pages_take, pages_give_back, nullptr};

}  // namespace

const block_source& heap_blocks() noexcept {
  return heap;
}

const block_source& system_pages() noexcept {
  return pages;
}

void* take_or_end(const block_source& source, std::size_t bytes, std::size_t alignment) noexcept {
  void* const block = source.take(source.context, bytes, alignment);
  if (block == nullptr) {
    report(_("out of memory"));
    end_process(exit_status::out_of_memory);
  }
  return block;
}
