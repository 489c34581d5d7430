// spsc_queue.hpp - a bounded queue between one producing thread and one consuming
// thread, of `Capacity` slots that each hold a T and are filled in place.
//
// The producer asks for the next free slot, fills it and publishes it; the
// consumer takes the oldest published slot, reads it and releases it, after which
// the producer may fill it again. Slots go round in order, so the consumer sees
// them in the order they were published. One synchronisation per slot: the
// counters of published and released slots, each on a cache line of its own. A
// side that finds nothing to do waits (waiting.hpp: a short spin, then a sleep)
// until the other side moves. The consumer may close the queue: a producer then
// gets no slot and stops.
//
// Threads: the functions marked "Producer" are called by one thread at a time (two
// threads may take turns, where a lock they both hold orders the turns), those
// marked "Consumer" by one other (or both by the same thread, which then never
// waits).
// What a slot holds belongs to the producer from slot_to_fill() or free_slot() to
// publish(), and to the consumer from front() to release(); the counters order
// each handover.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "process/waiting.hpp"

template <typename T, std::size_t Capacity>
class spsc_queue {
  static_assert(Capacity > 0 && Capacity < (std::size_t{1} << 16));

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
    const std::uint32_t published = published_.load(std::memory_order_relaxed);
    std::uint32_t released = released_.load(std::memory_order_acquire);
    for (;;) {
      // The released count is read before the flag: close() moves the count after
      // it sets the flag, so a count that close() moved is always seen with the
      // flag, and a slot that close() only seemed to free is never given.
      if (closed_.load(std::memory_order_acquire)) {
        return nullptr;
      }
      if (static_cast<std::uint32_t>(published - released) < Capacity) {
        return &slots_[published % Capacity];
      }
      released = released_.wait_past(released);
    }
  }

  // Producer: waits while every slot is published and not yet released; gives false
  // once the queue is closed, true once a slot is free.
  bool wait_for_free_slot() noexcept { return slot_to_fill() != nullptr; }

  // Producer: the slot to fill next, or null, at once, while every slot is
  // published and not yet released or once the queue is closed.
  T* free_slot() noexcept {
    const std::uint32_t published = published_.load(std::memory_order_relaxed);
    const std::uint32_t released = released_.load(std::memory_order_acquire);
    if (closed_.load(std::memory_order_acquire) ||
        static_cast<std::uint32_t>(published - released) >= Capacity) {
      return nullptr;
    }
    return &slots_[published % Capacity];
  }

  // Producer: publishes the slot slot_to_fill() or free_slot() gave, filled with
  // plain stores. The release orders every store into the slot before the consumer
  // sees it published.
  void publish() noexcept { published_.advance(); }

  // Consumer: whether a published slot waits to be taken, at once.
  bool has_published() const noexcept {
    return published_.load(std::memory_order_acquire) != released_.load(std::memory_order_relaxed);
  }

  // Consumer: the oldest published slot not yet released, waiting while there is
  // none.
  T& front() noexcept {
    const std::uint32_t released = released_.load(std::memory_order_relaxed);
    std::uint32_t published = published_.load(std::memory_order_acquire);
    while (published == released) {
      published = published_.wait_past(published);
    }
    return slots_[released % Capacity];
  }

  // Consumer: gives front()'s slot back to the producer.
  void release() noexcept { released_.advance(); }

  // Consumer: closes the queue, after which it takes nothing more from it; a
  // producer waiting for a slot, or asking for one later, gets none.
  void close() noexcept {
    closed_.store(true, std::memory_order_release);
    // Moves the released count, which a waiting producer waits to see change; the
    // counts are not used after this.
    released_.advance();
  }

 private:
  // Counts modulo 2^32: the two never lie more than Capacity apart.
  wait_word published_;
  wait_word released_;
  alignas(64) std::atomic<bool> closed_{false};
  alignas(64) T slots_[Capacity];
};
