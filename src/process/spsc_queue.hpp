// spsc_queue.hpp - a bounded queue between one producing thread and one consuming
// thread, of `Capacity` slots that each hold a T and are filled in place.
//
// The producer asks for the next free slot, fills it and publishes it; the
// consumer takes the oldest published slot, reads it and releases it, after which
// the producer may fill it again. Slots go round in order, so the consumer sees
// them in the order they were published. One synchronisation per slot: the
// counters of published and released slots, each on a cache line of its own. A
// side that finds nothing to do waits (std::atomic::wait) until the other side
// moves. The consumer may close the queue: a producer then gets no slot and stops.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>

template <typename T, std::size_t Capacity>
class spsc_queue {
  static_assert(Capacity > 0);

 public:
  spsc_queue() = default;
  spsc_queue(const spsc_queue&) = delete;
  spsc_queue& operator=(const spsc_queue&) = delete;

  // The slot `index` (below Capacity), for its owner to set up before either side
  // uses the queue.
  T& slot(std::size_t index) noexcept { return slots_[index]; }

  // Producer: the slot to fill next, waiting while every slot is published and not
  // yet released. Null once the queue is closed: when close() was called before
  // this call, or while it waited.
  T* slot_to_fill() noexcept {
    const std::uint64_t published = published_.load(std::memory_order_relaxed);
    for (;;) {
      // The released count first: close() moves it after it sets the flag, so a
      // count moved by close() is always seen with the flag, and a slot it seems
      // to free is never given.
      const std::uint64_t released = released_.load(std::memory_order_acquire);
      if (closed_.load(std::memory_order_acquire)) {
        return nullptr;
      }
      if (published - released < Capacity) {
        return &slots_[published % Capacity];
      }
      released_.wait(released, std::memory_order_acquire);
    }
  }

  // Producer: the slot to fill next, or null, at once, while every slot is
  // published and not yet released or once the queue is closed.
  T* free_slot() noexcept {
    const std::uint64_t published = published_.load(std::memory_order_relaxed);
    const std::uint64_t released = released_.load(std::memory_order_acquire);
    if (closed_.load(std::memory_order_acquire) || published - released >= Capacity) {
      return nullptr;
    }
    return &slots_[published % Capacity];
  }

  // Producer: publishes the slot slot_to_fill() or free_slot() gave, filled with
  // plain stores. The release orders every store into the slot before the consumer
  // sees it published.
  void publish() noexcept {
    published_.fetch_add(1, std::memory_order_release);
    published_.notify_one();
  }

  // Producer: the same, for a slot filled in part with streaming (non-temporal)
  // stores, which a release alone does not order: they are fenced first.
  void publish_streamed() noexcept {
#if defined(__SSE2__)
    _mm_sfence();
#endif
    publish();
  }

  // Consumer: the oldest published slot not yet released, waiting while there is
  // none.
  T& front() noexcept {
    const std::uint64_t released = released_.load(std::memory_order_relaxed);
    std::uint64_t published = published_.load(std::memory_order_acquire);
    while (published == released) {
      published_.wait(published, std::memory_order_acquire);
      published = published_.load(std::memory_order_acquire);
    }
    return slots_[released % Capacity];
  }

  // Consumer: gives front()'s slot back to the producer.
  void release() noexcept {
    released_.fetch_add(1, std::memory_order_release);
    released_.notify_one();
  }

  // Consumer: closes the queue, after which it takes nothing more from it; a
  // producer waiting for a slot, or asking for one later, gets none.
  void close() noexcept {
    closed_.store(true, std::memory_order_release);
    // Moves the released count, which a waiting producer waits to see change; the
    // counts are not used after this.
    released_.fetch_add(1, std::memory_order_release);
    released_.notify_one();
  }

 private:
  alignas(64) std::atomic<std::uint64_t> published_{0};
  alignas(64) std::atomic<std::uint64_t> released_{0};
  alignas(64) std::atomic<bool> closed_{false};
  alignas(64) T slots_[Capacity];
};
