#include "process/waiting.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace {

// How many times the waiter looks before it sleeps: about 20 microseconds on the
// machines measured (a pause takes 40 to 140 cycles), which a batch's handover
// usually takes less than, and short beside a time slice.
constexpr int spins = 512;

// Tells the processor that this is a spin: it then waits a little before the next
// look, spares the core's other thread the resources, and does not guess wrong
// where the loop leaves. The instruction each architecture has for it; nothing
// on one that has none. (On x86 `pause` is `rep; nop`, which every x86 processor
// runs, with or without SSE2; arm's `yield` is a hint to the core, which gives
// nothing to the system's scheduler.)
void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("pause");
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
  __asm__ __volatile__("yield");
#elif defined(__powerpc__) || defined(__powerpc64__)
  // Lowers the thread's priority for a moment (the form of "or" that does nothing).
  __asm__ __volatile__("or 27,27,27");
#endif
}

// Sleeps while the counter at `word` is `seen`; may return early (a wake-up meant
// for nothing, or a signal).
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int waiters = 1) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters,
            nullptr, nullptr, 0);
}

// Looks at `value`, read with acquire order, up to `spins` times while it is `seen`,
// pausing between looks; gives what it moved to, or `seen` where it did not move.
std::uint32_t spin_past(const std::atomic<std::uint32_t>& value, std::uint32_t seen) noexcept {
  for (int i = 0; i < spins; ++i) {
    const std::uint32_t now = value.load(std::memory_order_acquire);
    if (now != seen) {
      return now;
    }
    spin_pause();
  }
  return seen;
}

}  // namespace

void wait_word::advance() noexcept {
  // Sequentially consistent, as the waiter's flag and check below: either the
  // waiter sees the new value and does not sleep, or this sees its flag and wakes
  // it (and the kernel itself checks the value before it puts the waiter to sleep).
  value_.fetch_add(1, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst) != 0) {
    futex_wake(value_);
  }
}

std::uint32_t wait_word::wait_past(std::uint32_t seen) noexcept {
  if (const std::uint32_t now = spin_past(value_, seen); now != seen) {
    return now;
  }
  for (;;) {
    sleeping_.store(1, std::memory_order_seq_cst);
    const std::uint32_t now = value_.load(std::memory_order_seq_cst);
    if (now != seen) {
      sleeping_.store(0, std::memory_order_relaxed);
      return now;
    }
    futex_wait(value_, seen);
    sleeping_.store(0, std::memory_order_relaxed);
  }
}

void shared_wait_word::advance() noexcept {
  // As wait_word::advance(), the count of sleepers in place of the flag.
  value_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    futex_wake(value_, INT_MAX);
  }
}

void shared_wait_word::advance_waking_one() noexcept {
  value_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    futex_wake(value_, 1);
  }
}

std::uint32_t shared_wait_word::wait_past(std::uint32_t seen, bool spin) noexcept {
  if (const std::uint32_t now = spin ? spin_past(value_, seen) : seen; now != seen) {
    return now;
  }
  for (;;) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t now = value_.load(std::memory_order_seq_cst);
    if (now != seen) {
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
      return now;
    }
    futex_wait(value_, seen);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
}
