#include "process/threads.hpp"

#include <exception>

#include "process/fatal_signals.hpp"

namespace {

// The build that reads and writes lines through the C library is the plain
// reference the benchmarks measure against: one thread, unless asked.
#ifdef ASSOCIATIONS_STDIO_TEXT
bool threads_on = false;
#else
bool threads_on = true;
#endif

}  // namespace

void use_threads(bool used) noexcept {
  threads_on = used;
}

bool threads_used() noexcept {
  return threads_on;
}

bool start_thread(std::thread& thread, void (*body)(void*), void* context) noexcept {
  if (!threads_on) {
    return false;
  }
  // A new thread starts with the mask of the one that makes it.
  const fatal_signals_held held;
  try {
    thread = std::thread(body, context);
  } catch (const std::exception&) {
    return false;  // no thread (std::system_error), or no memory for its state
  }
  return true;
}
