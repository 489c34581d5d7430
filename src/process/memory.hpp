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
// the process ends.
std::pmr::memory_resource& process_heap() noexcept;

// Blocks mapped straight from the system, in whole pages, for large blocks that
// live until the process ends or are given back whole: giving one back returns its
// pages to the system at once. Blocks start on a page; alignments up to a page's
// are kept, and a larger one, or a block that cannot be mapped, throws
// std::bad_alloc. Stateless; the one object lives until the process ends.
std::pmr::memory_resource& system_pages() noexcept;

// A memory resource for blocks that are cut from their start onwards and written in
// that order, as a std::pmr::monotonic_buffer_resource's are. It passes blocks to
// and from `upstream`; where threads are used, a helper thread makes the pages just
// ahead of the point its user has reached in the newest block ready
// (MADV_POPULATE_WRITE), so that the user's first writes to them do not stop while
// the system finds and clears them. What the memory holds is the same either way
// (a page not made ready yet is made so by the write that finds it); only which
// thread waits for the system differs.
class pages_ahead_resource final : public std::pmr::memory_resource {
 public:
  // How far past the point reached the pages are made ready: a few milliseconds'
  // writing, and no more memory than that is made resident before its use.
  static constexpr std::size_t ahead_bytes = std::size_t{2} << 20;

  explicit pages_ahead_resource(std::pmr::memory_resource* upstream) noexcept
      : upstream_(upstream) {}

  // Says that the newest block this resource gave is written up to `reached`; the
  // pages up to ahead_bytes further, within the block, are made ready. Cheap when
  // they have been asked for already. A point outside the newest block is ignored.
  void reached(const void* reached) noexcept;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

  std::pmr::memory_resource* upstream_;
  // The newest block, and how far into it the helper has been asked to go.
  const char* block_begin_ = nullptr;
  const char* block_end_ = nullptr;
  const char* asked_until_ = nullptr;
};
