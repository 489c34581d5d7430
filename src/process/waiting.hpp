// waiting.hpp - a counter one thread moves and one other thread waits on: the
// waiter spins a little while on its own core, then sleeps in the kernel (a futex)
// until the mover wakes it. It never yields: on a machine whose every core is busy,
// a yield gives the core away for a whole time slice, many times what the wait
// would have taken.
#pragma once

#include <atomic>
#include <cstdint>

// Threads: one thread moves the counter (advance()), one other waits on it
// (wait_past()); either may read it.
class wait_word {
 public:
  wait_word() = default;
  wait_word(const wait_word&) = delete;
  wait_word& operator=(const wait_word&) = delete;

  // The counter, read with `order`.
  std::uint32_t load(std::memory_order order) const noexcept { return value_.load(order); }

  // The mover: adds one, with release order (what the mover stored before is seen
  // by a waiter that sees the new value), and wakes the waiter if it sleeps.
  void advance() noexcept;

  // The waiter: waits until the counter differs from `seen`, and gives it, read with
  // acquire order.
  std::uint32_t wait_past(std::uint32_t seen) noexcept;

 private:
  // The waiter's flag lies on the counter's cache line, which the mover has just
  // written: reading it costs the mover nothing more.
  alignas(64) std::atomic<std::uint32_t> value_{0};
  std::atomic<std::uint32_t> sleeping_{0};
};

// A counter that any thread moves and any number of threads wait on: as wait_word,
// but every waiter is woken at each move.
class shared_wait_word {
 public:
  shared_wait_word() = default;
  shared_wait_word(const shared_wait_word&) = delete;
  shared_wait_word& operator=(const shared_wait_word&) = delete;

  std::uint32_t load(std::memory_order order) const noexcept { return value_.load(order); }

  // Adds one, with release order, and wakes every waiter that sleeps.
  void advance() noexcept;
  // The same, waking one sleeper only: for waiters of which any one can take on
  // what the move gives, and who look for more before they sleep again.
  void advance_waking_one() noexcept;

  // Waits until the counter differs from `seen`, and gives it, read with acquire
  // order: spinning first where `spin`, for a waiter that wants the move soon;
  // sleeping at once otherwise.
  std::uint32_t wait_past(std::uint32_t seen, bool spin) noexcept;

 private:
  alignas(64) std::atomic<std::uint32_t> value_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};
