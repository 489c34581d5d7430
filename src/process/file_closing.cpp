#include "process/file_closing.hpp"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "process/threads.hpp"

namespace {

// The smallest file whose blocks are freed on the helper: freeing a smaller one's
// takes less than starting a thread.
constexpr std::uint64_t least_size = std::uint64_t{1} << 20;

// What the helper's own calls need of its stack: it only makes one system call
// (two pages were touched, the C library's records included).
constexpr std::size_t helper_stack = std::size_t{16} << 10;

// The helper and the descriptor it closes, built in place for each piece of work
// and destroyed (joined) by finish_file_closing(). Only the main thread hands work
// over and waits for it.
alignas(program_thread) unsigned char helper_storage[sizeof(program_thread)];
program_thread* helper = nullptr;
int closed_descriptor = -1;
bool waited_for_at_exit = false;

void close_descriptor(void*) noexcept {
  ::close(closed_descriptor);
}

}  // namespace

void close_file_on_helper(int descriptor, std::uint64_t size) noexcept {
  if (size < least_size) {
    ::close(descriptor);
    return;
  }
  // However the process ends (but for _exit and signals), the helper's work is
  // done first.
  if (!waited_for_at_exit) {
    waited_for_at_exit = std::atexit(finish_file_closing) == 0;
  }
  finish_file_closing();
  closed_descriptor = descriptor;
  helper = new (helper_storage) program_thread();
#ifdef ASSOCIATIONS_WITHOUT_CLOSING_HELPER
  // Built without the helper: the descriptor is closed here, the helper's stack
  // mapped as where it cannot start.
  constexpr bool on_helper = false;
  helper->map_stack_only(helper_stack);
#else
  constexpr bool on_helper = true;
#endif
  if (!on_helper || !helper->start(close_descriptor, nullptr, helper_stack)) {
    ::close(descriptor);
  }
}

void finish_file_closing() noexcept {
  if (helper != nullptr) {
    helper->~program_thread();
    helper = nullptr;
  }
}
