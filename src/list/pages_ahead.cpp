#include "list/pages_ahead.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "process/spsc_queue.hpp"
#include "process/threads.hpp"

namespace {

constexpr std::size_t page_size = 4096;

// Pages a helper thread is asked to make ready: the whole ones of [begin, end).
struct page_range {
  const char* begin = nullptr;
  const char* end = nullptr;
};

// The helper and the requests it takes, in order. It starts with the first request
// and then waits for the next one for as long as the process lives (it holds
// nothing that an exit would have to wait for or free). A request that finds every
// slot taken is dropped: the pages it names are made ready by their writes.
class page_helper {
 public:
  void ask(page_range range) noexcept {
    if (!started_) {
      started_ = true;
      running_ = thread_.start(run, this, helper_stack);
      thread_.detach();
    }
    if (!running_) {
      return;
    }
    if (page_range* const slot = requests_.free_slot(); slot != nullptr) {
      *slot = range;
      requests_.publish();
    }
  }

 private:
  static void run(void* helper) noexcept {
    auto& requests = static_cast<page_helper*>(helper)->requests_;
    for (;;) {
      const page_range range = requests.front();
      requests.release();
      const auto begin = (reinterpret_cast<std::uintptr_t>(range.begin) + page_size - 1) &
                         ~std::uintptr_t{page_size - 1};
      const auto end = reinterpret_cast<std::uintptr_t>(range.end) & ~std::uintptr_t{page_size - 1};
#ifdef MADV_POPULATE_WRITE
      if (begin < end) {
        // Only a request: where the system does not do it, the writes will.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
      }
#endif
    }
  }

  // The helper only makes system calls.
  static constexpr std::size_t helper_stack = std::size_t{16} << 10;

  // Only the thread that allocates asks.
  bool started_ = false;
  bool running_ = false;
  program_thread thread_;
  spsc_queue<page_range, 8> requests_;
};

page_helper& the_page_helper() noexcept {
  // Built in place and never destroyed: the helper waits on it until the process
  // ends.
  alignas(page_helper) static unsigned char storage[sizeof(page_helper)];
  static auto* const helper = new (storage) page_helper();
  return *helper;
}

}  // namespace

void pages_ahead_resource::reached(const void* reached) noexcept {
  const auto* const point = static_cast<const char*>(reached);
  if (point < block_begin_ || point > block_end_ ||
      asked_until_ - point >= static_cast<std::ptrdiff_t>(ahead_bytes / 2)) {
    return;
  }
  // Asked for half the distance at a time, so that the helper is woken seldom and
  // is always a good way ahead.
  const char* const until =
      point + std::min<std::size_t>(ahead_bytes, static_cast<std::size_t>(block_end_ - point));
  the_page_helper().ask({std::max(point, asked_until_), until});
  asked_until_ = until;
}

void* pages_ahead_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* const block = upstream_->allocate(bytes, alignment);
  block_begin_ = static_cast<const char*>(block);
  block_end_ = block_begin_ + bytes;
  asked_until_ = block_begin_;
  return block;
}

void pages_ahead_resource::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  if (block == block_begin_) {
    block_begin_ = block_end_ = asked_until_ = nullptr;
  }
  upstream_->deallocate(block, bytes, alignment);
}

bool pages_ahead_resource::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
  return this == &other;
}
