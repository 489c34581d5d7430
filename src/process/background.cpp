#include "process/background.hpp"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "process/threads.hpp"

namespace {

// The helper and the descriptor it closes. Only the main thread hands work over
// and waits for it.
std::thread helper;
int closed_descriptor = -1;

void close_descriptor(void*) noexcept {
  ::close(closed_descriptor);
}

}  // namespace

void close_in_background(int descriptor) noexcept {
  // However the process ends (but for _exit and signals), the helper's work is
  // done first: before the helper itself is destroyed with the other statics.
  static const bool waited_for_at_exit = std::atexit(finish_background) == 0;
  static_cast<void>(waited_for_at_exit);
  finish_background();
  closed_descriptor = descriptor;
  if (!start_thread(helper, close_descriptor, nullptr)) {
    ::close(descriptor);
  }
}

void finish_background() noexcept {
  if (helper.joinable()) {
    helper.join();
  }
}
