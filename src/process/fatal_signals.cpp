#include "process/fatal_signals.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

constexpr int fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO};

sigset_t fatal_signal_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : fatal_signals) {
    sigaddset(&set, signal);
  }
  return set;
}

// The file a signal removes. A signal handler can only reach what is global: it
// is set while the signals are held back, and read by the handler alone.
struct file_to_remove {
  int folder = -1;
  char name[NAME_MAX + 1] = {};
  struct sigaction before[std::size(fatal_signals)] = {};
};
file_to_remove removed_on_signal;
volatile sig_atomic_t removal_armed = 0;
// Whether the handler is installed, and `before` holds the actions it replaced.
bool handler_installed = false;

extern "C" void remove_and_die(int signal) {
  // The process ends at once, but what it was doing keeps its errno all the same.
  const int saved_errno = errno;
  if (removal_armed != 0) {
    ::unlinkat(removed_on_signal.folder, removed_on_signal.name, 0);
    removal_armed = 0;
  }
  // The signal is held back while its handler runs: raised again with its default
  // action, it ends the process as soon as the handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = saved_errno;
}

}  // namespace

fatal_signals_held::fatal_signals_held() noexcept {
  const sigset_t set = fatal_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

fatal_signals_held::~fatal_signals_held() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void remove_on_fatal_signal(int folder, const char* name) noexcept {
  const fatal_signals_held held;
  removed_on_signal.folder = folder;
  const std::size_t size = std::min(std::strlen(name), std::size_t{NAME_MAX});
  std::copy_n(name, size, removed_on_signal.name);
  removed_on_signal.name[size] = '\0';
  removal_armed = 1;
  if (handler_installed) {
    return;
  }
  handler_installed = true;
  struct sigaction action {};
  action.sa_handler = remove_and_die;
  action.sa_mask = fatal_signal_set();
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    ::sigaction(fatal_signals[i], nullptr, &removed_on_signal.before[i]);
    if (removed_on_signal.before[i].sa_handler != SIG_IGN) {
      ::sigaction(fatal_signals[i], &action, nullptr);
    }
  }
}

void keep_on_fatal_signal() noexcept {
  const fatal_signals_held held;
  removal_armed = 0;
  removed_on_signal.folder = -1;
  if (!handler_installed) {
    return;
  }
  handler_installed = false;
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    ::sigaction(fatal_signals[i], &removed_on_signal.before[i], nullptr);
  }
}
