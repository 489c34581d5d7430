#include "process/memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#include "process/diagnostics.hpp"
#include "process/messages.hpp"
#include "process/spsc_queue.hpp"
#include "process/threads.hpp"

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
      std::thread thread;
      running_ = start_thread(thread, run, this);
      if (running_) {
        thread.detach();
      }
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

  // Only the thread that allocates asks.
  bool started_ = false;
  bool running_ = false;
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
