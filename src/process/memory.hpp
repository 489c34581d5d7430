// memory.hpp - the heap as the program uses it: an allocation that cannot be
// satisfied ends the process instead of failing.
#pragma once

#include <cstddef>
#include <memory_resource>

// A memory resource that takes its blocks from `upstream` and never fails: when
// `upstream` cannot give a block (it throws std::bad_alloc), it prints "out of
// memory" and ends the process with exit_status::out_of_memory. Blocks go back to
// `upstream`.
class exhaustion_ending_resource final : public std::pmr::memory_resource {
 public:
  explicit exhaustion_ending_resource(std::pmr::memory_resource* upstream) noexcept
      : upstream_(upstream) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

  std::pmr::memory_resource* upstream_;
};

// The process-wide exhaustion_ending_resource over the C++ heap. It lives until
// the process ends. Thread-safe, as the C++ heap is; but a thread that must never
// end the process (a reading stage's) takes nothing from it.
std::pmr::memory_resource& process_heap() noexcept;

// Blocks mapped straight from the system, in whole pages, for large blocks that
// live until the process ends or are given back whole: giving one back returns its
// pages to the system at once. Blocks start on a page; alignments up to a page's
// are kept, and a larger one, or a block that cannot be mapped, throws
// std::bad_alloc. Stateless, so thread-safe; the one object lives until the process
// ends.
std::pmr::memory_resource& system_pages() noexcept;
