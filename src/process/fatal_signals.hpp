// fatal_signals.hpp - the signals that would end the process, held back while a
// file is put in place, and a file removed when one of them ends the process.
//
// The signals are every one from 1 to SIGRTMAX whose default action ends the
// process, with a core dump or without, the real-time signals included: all but
// those whose default is to be ignored, to stop or to continue (SIGCHLD, SIGURG,
// SIGWINCH, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU). Of those:
// - SIGKILL can be neither caught nor held back: nothing here helps against it.
// - SIGSEGV, SIGBUS, SIGFPE and SIGILL, the faults, tell of an error in the
//   program itself and come from the instruction that made it, which a fault held
//   back would only make again: they are never held back, but they do remove the
//   file before the process ends.
// - Every other one (SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGPWR, SIGRTMIN, the
//   SIGABRT of abort() or of another process, ...) is held back by
//   fatal_signals_held and removes the file.
// - The two the C library keeps for its threads (32 and 33 with glibc: thread
//   cancellation and set*id() in every thread), which its sigprocmask() and
//   sigaction() refuse, end the process by default as the real-time signals do.
//   They are held back all the same, with the system call itself (this program
//   cancels no thread and changes no user or group ID, which are what the C
//   library needs them for), but no handler can be set for them: they do not
//   remove the file.
// A signal the process ignores when the file is named stays ignored.
#pragma once

#include <signal.h>

// The signal mask as the kernel keeps it: a bit for each of its _NSIG - 1 signals
// (bit N - 1 for signal N), in words of unsigned long.
struct kernel_signal_set {
  unsigned long words[_NSIG / 8 / sizeof(unsigned long)];
};

// While an object of this type lives, the calling thread holds back (blocks)
// every signal above but SIGKILL and the faults: one that arrives waits, and takes
// effect when the object goes and the thread's mask is as it was before. A thread
// started meanwhile starts with that mask (threads.hpp), but for the C library's
// two, which it clears there. Not copyable.
class fatal_signals_held {
 public:
  fatal_signals_held() noexcept;
  ~fatal_signals_held();
  fatal_signals_held(const fatal_signals_held&) = delete;
  fatal_signals_held& operator=(const fatal_signals_held&) = delete;

 private:
  kernel_signal_set before_;
};

// While an object of this type lives, the process may start a thread: when it
// goes, the C library's own two signals have the actions again that they had
// when it was made. The C library sets a handler for one of them (33, for
// set*id() in every thread) as it starts the process's first thread, which a
// stray signal makes fault (SIGSEGV) where a process without threads ends with
// that signal. REQUIRES: the process changes no user or group ID and cancels no
// thread. Not copyable.
class library_signals_kept {
 public:
  library_signals_kept() noexcept;
  ~library_signals_kept();
  library_signals_kept(const library_signals_kept&) = delete;
  library_signals_kept& operator=(const library_signals_kept&) = delete;

 private:
  // The kernel's record of an action, whose layout is each architecture's own:
  // kept and given back as it is, in more room than any of them needs.
  struct kernel_action {
    unsigned long words[16];
  };
  kernel_action before_[2] = {};
  int signals_[2] = {};
  int count_ = 0;
};

// From now on, the calling thread holds back every signal fatal_signals_held
// holds, for good, the C library's two included: for a thread of the program's
// other than the main one, which takes the signals, as it starts.
void hold_fatal_signals_for_good() noexcept;

// From now until keep_on_fatal_signal(), each signal above but SIGKILL first
// removes the file `name` of the folder open as `folder` (a descriptor), then acts
// as it did before this call: it ends the process, or runs the handler that the
// caller had set. A signal the process ignores stays ignored. `name` is copied (at
// most 255 bytes); `folder` must stay open until keep_on_fatal_signal(). One file
// at a time. REQUIRES: the main thread, the one that takes the signals.
void remove_on_fatal_signal(int folder, const char* name) noexcept;

// Forgets the file named by remove_on_fatal_signal() and gives each signal back
// the action it had before.
void keep_on_fatal_signal() noexcept;
