#include "process/fatal_signals.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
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

// The signals fatal_signals_held holds back, as the C library's sigset_t holds
// them, for sigaction(): its own two are not among them, as sigaddset() refuses
// them.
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

// The kernel's form of the same set, the C library's two included.
static_assert(_NSIG / 8 % sizeof(unsigned long) == 0 && NSIG - 1 <= 8 * sizeof(kernel_signal_set));
kernel_signal_set held_kernel_set() noexcept {
  constexpr int bits = 8 * sizeof(unsigned long);
  kernel_signal_set set{};
  for (int signal = 1; signal <= last_signal(); ++signal) {
    if (is_caught(signal) && !is_fault(signal)) {
      set.words[(signal - 1) / bits] |= 1UL << ((signal - 1) % bits);
    }
  }
  return set;
}

// The thread's mask changed by the system call itself, which the C library's
// sigprocmask() wraps but for the signals it keeps for itself, which it leaves out.
void change_mask(int how, const kernel_signal_set* set, kernel_signal_set* before) noexcept {
  ::syscall(SYS_rt_sigprocmask, how, set, before, sizeof(kernel_signal_set));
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
  // The action's mask cannot hold the C library's own two: held here, and let go
  // again when the handler returns.
  const kernel_signal_set held = held_kernel_set();
  change_mask(SIG_BLOCK, &held, nullptr);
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
  const kernel_signal_set set = held_kernel_set();
  change_mask(SIG_BLOCK, &set, &before_);
}

fatal_signals_held::~fatal_signals_held() {
  change_mask(SIG_SETMASK, &before_, nullptr);
  // The C library's own call too, which changes nothing: a tool that wraps it
  // and takes signals in its place (ThreadSanitizer) hands those it took to
  // their handlers as the call returns.
  sigset_t nothing;
  sigemptyset(&nothing);
  ::pthread_sigmask(SIG_BLOCK, &nothing, nullptr);
}

// SPARC and Alpha give rt_sigaction arguments of their own: there the C library's
// handler stays.
#if !defined(__sparc__) && !defined(__alpha__)
library_signals_kept::library_signals_kept() noexcept {
  // The C library's own: those its sigaddset() refuses.
  sigset_t probe;
  sigemptyset(&probe);
  for (int signal = 1; signal <= last_signal() && count_ < 2; ++signal) {
    if (sigaddset(&probe, signal) != 0 &&
        ::syscall(SYS_rt_sigaction, signal, nullptr, &before_[count_], _NSIG / 8) == 0) {
      signals_[count_++] = signal;
    }
  }
}

library_signals_kept::~library_signals_kept() {
  for (int i = 0; i < count_; ++i) {
    ::syscall(SYS_rt_sigaction, signals_[i], &before_[i], nullptr, _NSIG / 8);
  }
}
#else
library_signals_kept::library_signals_kept() noexcept = default;
library_signals_kept::~library_signals_kept() = default;
#endif

void hold_fatal_signals_for_good() noexcept {
  const kernel_signal_set set = held_kernel_set();
  change_mask(SIG_BLOCK, &set, nullptr);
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
