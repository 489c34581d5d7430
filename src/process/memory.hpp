// memory.hpp - where the program's memory comes from: blocks of the C library's
// heap or straight from the system, and the one place that turns memory that cannot
// be had into the exit status.
//
// A source of blocks is a plain record of two functions and what they work on,
// rather than a class with virtual functions: nothing in the program then needs the
// C++ runtime library (its type information, its exceptions), so that the program
// loads only the C library.
#pragma once

#include <cstddef>

struct block_source {
  // A block of `bytes` bytes aligned to `alignment` (a power of two), or null when
  // the source cannot give one.
  void* (*take)(void* context, std::size_t bytes, std::size_t alignment) noexcept;
  // Takes back a block `take` gave, with the size and alignment it was asked for.
  void (*give_back)(void* context, void* block, std::size_t bytes, std::size_t alignment) noexcept;
  void* context;
};

// The size of the system's pages, as sysconf(_SC_PAGESIZE) gives it: 4 KiB on most
// machines, 16 or 64 KiB on some arm64 and ppc64el kernels. Thread-safe.
std::size_t page_size() noexcept;

// `bytes` rounded up to whole pages; `bytes` is at most SIZE_MAX less a page.
// Thread-safe.
std::size_t whole_pages(std::size_t bytes) noexcept;

// Blocks of the C library's heap. Thread-safe, as the heap is; lives until the
// process ends.
const block_source& heap_blocks() noexcept;

// Blocks mapped straight from the system, in whole pages, for large blocks that
// live until the process ends or are given back whole: giving one back returns its
// pages to the system at once. Blocks start on a page; an alignment larger than a
// page's, or a block that cannot be mapped, gives null. Thread-safe; lives until the
// process ends.
const block_source& system_pages() noexcept;

// A block from `source`; when it has none, prints "out of memory" and ends the
// process with exit_status::out_of_memory. REQUIRES: the main thread (a reading
// stage's thread never ends the process).
void* take_or_end(const block_source& source, std::size_t bytes, std::size_t alignment) noexcept;

// The same from the heap, and the block given back to it.
inline void* heap_take_or_end(std::size_t bytes, std::size_t alignment) noexcept {
  return take_or_end(heap_blocks(), bytes, alignment);
}
inline void heap_give_back(void* block, std::size_t bytes, std::size_t alignment) noexcept {
  heap_blocks().give_back(heap_blocks().context, block, bytes, alignment);
}
