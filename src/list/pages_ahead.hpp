// pages_ahead.hpp - a memory resource whose pages just ahead of the point its user
// has reached are made ready by a helper thread, for the list's arena.
#pragma once

#include <cstddef>

#include "process/memory.hpp"

// A source of blocks (memory.hpp) that are cut from their start onwards and written
// in that order, as an arena's are. It passes blocks to and from `upstream`; where
// threads are used, a helper thread makes the pages just ahead of the point its
// user has reached in the newest block ready (MADV_POPULATE_WRITE), so that the
// user's first writes to them do not stop while the system finds and clears them.
// What the memory holds is the same either way (a page not made ready yet is made
// so by the write that finds it); only which thread waits for the system differs.
//
// One helper serves the whole process: it starts with the first request, never
// touches a byte of the pages, and waits for the next request until the process
// ends. A request that finds the helper's queue full is dropped (the writes then
// fault the pages in), so its user never waits for the helper.
//
// REQUIRES: external synchronization. Every pages_ahead of the process is used
// (its source's blocks taken and given back, reached()) by one and the same thread,
// since they share the one helper and its single-producer queue: in the program,
// the main thread.
// Makes the whole pages of the `size` bytes at `memory` ready at once, on the
// calling thread (MADV_POPULATE_WRITE): for memory about to be written whole and at
// once, where one call costs less than a fault at each page. Only a request: where
// the system does not do it, the writes fault the pages in. Thread-safe.
void make_pages_ready(const void* memory, std::size_t size) noexcept;

class pages_ahead {
 public:
  // How far past the point reached the pages are made ready: a few milliseconds'
  // writing, and no more memory than that is made resident before its use.
  static constexpr std::size_t ahead_bytes = std::size_t{2} << 20;

  explicit pages_ahead(const block_source& upstream) noexcept : upstream_(upstream) {}
  pages_ahead(const pages_ahead&) = delete;
  pages_ahead& operator=(const pages_ahead&) = delete;

  // The source of this object's blocks, valid while it lives.
  block_source source() noexcept { return {take, give_back, this}; }

  // Says that the newest block this object's source gave is written up to
  // `reached`; the pages up to ahead_bytes further, within the block, are made
  // ready. Cheap when they have been asked for already. A point outside the newest
  // block is ignored.
  void reached(const void* reached) noexcept;

 private:
  static void* take(void* self, std::size_t bytes, std::size_t alignment) noexcept;
  static void give_back(void* self, void* block, std::size_t bytes, std::size_t alignment) noexcept;

  const block_source upstream_;
  // The newest block, and how far into it the helper has been asked to go.
  const char* block_begin_ = nullptr;
  const char* block_end_ = nullptr;
  const char* asked_until_ = nullptr;
};
