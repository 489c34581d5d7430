#include "list/pages_ahead.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "process/memory.hpp"
#include "process/spsc_queue.hpp"
#include "process/threads.hpp"

namespace {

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
#ifdef ASSOCIATIONS_WITHOUT_PAGE_HELPER
      // Built without the page helper: the pages are faulted in by their writes.
      thread_.map_stack_only(helper_stack);
#else
      running_ = thread_.start(run, this, helper_stack);
#endif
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
      make_pages_ready(range.begin, static_cast<std::size_t>(range.end - range.begin));
    }
  }

  // What the helper's own calls need of its stack: it only makes system calls.
  static constexpr std::size_t helper_stack = std::size_t{16} << 10;

  // Only the thread that allocates asks.
  bool started_ = false;
  bool running_ = false;
  program_thread thread_;
  spsc_queue<page_range, 8> requests_;
};

// Built in place on first use, by the one thread that uses it, and never destroyed:
// the helper waits on it until the process ends.
alignas(page_helper) unsigned char helper_storage[sizeof(page_helper)];
page_helper* helper = nullptr;

page_helper& the_page_helper() noexcept {
  if (helper == nullptr) {
    helper = new (helper_storage) page_helper();
  }
  return *helper;
}

}  // namespace

void make_pages_ready(const void* memory, std::size_t size) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(memory);
  const auto page = static_cast<std::uintptr_t>(page_size());
  const auto begin = (at + page - 1) & ~(page - 1);
  const auto end = (at + size) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (begin < end) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#else
  static_cast<void>(begin);
  static_cast<void>(end);
#endif
}

void pages_ahead::reached(const void* reached) noexcept {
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

void* pages_ahead::take(void* self, std::size_t bytes, std::size_t alignment) noexcept {
  auto& ahead = *static_cast<pages_ahead*>(self);
  void* const block = ahead.upstream_.take(ahead.upstream_.context, bytes, alignment);
  if (block != nullptr) {
    ahead.block_begin_ = static_cast<const char*>(block);
    ahead.block_end_ = ahead.block_begin_ + bytes;
    ahead.asked_until_ = ahead.block_begin_;
  }
  return block;
}

void pages_ahead::give_back(void* self, void* block, std::size_t bytes,
                            std::size_t alignment) noexcept {
  auto& ahead = *static_cast<pages_ahead*>(self);
  if (block == ahead.block_begin_) {
    ahead.block_begin_ = ahead.block_end_ = ahead.asked_until_ = nullptr;
  }
  ahead.upstream_.give_back(ahead.upstream_.context, block, bytes, alignment);
}
