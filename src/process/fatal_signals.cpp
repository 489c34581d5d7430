#include "process/fatal_signals.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Whether the default action of `signal` leaves the process running: it is
// ignored, stops the process or lets it go on. Every other signal ends it.
bool leaves_the_process_running(int signal) noexcept {
  switch (signal) {
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return true;
    default:
      return false;
  }
}

// The faults: raised by the instruction that makes them.
bool is_fault(int signal) noexcept {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

// The highest signal number there is, within the room kept for each signal.
int last_signal() noexcept {
  return std::min(SIGRTMAX, NSIG - 1);
}

// Whether `signal` ends the process by default and can be caught: a fault or one
// that is held back.
bool is_caught(int signal) noexcept {
  return signal != SIGKILL && !leaves_the_process_running(signal);
}

// The signals fatal_signals_held holds back. The C library's own two are not
// among them: sigaddset() refuses them.
sigset_t held_signal_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal <= last_signal(); ++signal) {
    if (is_caught(signal) && !is_fault(signal)) {
      sigaddset(&set, signal);
    }
  }
  return set;
}

// The file a signal removes, and what each caught signal did before. A signal
// handler can only reach what is global: it is set while the signals are held
// back, and read by the handler alone.
struct file_to_remove {
  int folder = -1;
  char name[NAME_MAX + 1] = {};
  struct sigaction before[NSIG] = {};
  // The signals whose action this module replaced.
  sigset_t caught;
};
// remove_on_fatal_signal() copies up to NAME_MAX bytes of a name, then its NUL.
static_assert(sizeof file_to_remove::name > NAME_MAX, "the longest name and its NUL fit");
file_to_remove removed_on_signal;
volatile sig_atomic_t removal_armed = 0;
// Whether the handler is installed, and `before` holds the actions it replaced.
bool handler_installed = false;

extern "C" void remove_and_end(int signal, siginfo_t* info, void*) {
  // What the process was doing keeps its errno, should the action before return.
  const int saved_errno = errno;
  if (removal_armed != 0) {
    ::unlinkat(removed_on_signal.folder, removed_on_signal.name, 0);
    removal_armed = 0;
  }
  ::sigaction(signal, &removed_on_signal.before[signal], nullptr);
  // A fault the system raised comes again when the handler returns, and meets the
  // action it had before. Any other signal is raised again; held back while its
  // handler runs, it takes that action as soon as the handler returns.
  if (!is_fault(signal) || info->si_code <= 0) {
    ::raise(signal);
  }
  errno = saved_errno;
}

}  // namespace

fatal_signals_held::fatal_signals_held() noexcept {
  const sigset_t set = held_signal_set();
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
  action.sa_sigaction = remove_and_end;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = held_signal_set();
  sigemptyset(&removed_on_signal.caught);
  for (int signal = 1; signal <= last_signal(); ++signal) {
    struct sigaction& before = removed_on_signal.before[signal];
    // The C library's own signals cannot be asked for.
    if (is_caught(signal) && ::sigaction(signal, nullptr, &before) == 0 &&
        ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN) &&
        ::sigaction(signal, &action, nullptr) == 0) {
      sigaddset(&removed_on_signal.caught, signal);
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
  for (int signal = 1; signal <= last_signal(); ++signal) {
    if (sigismember(&removed_on_signal.caught, signal) == 1) {
      ::sigaction(signal, &removed_on_signal.before[signal], nullptr);
    }
  }
}
