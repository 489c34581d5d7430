// fatal_signals.hpp - the signals that would end the process, held back while a
// file is put in place, and a file removed when one of them ends the process.
//
// The signals are every one from 1 to SIGRTMAX whose default action ends the
// process, with a core dump or without, the real-time signals included: all but
// those whose default is to be ignored, to stop or to continue (SIGCHLD, SIGURG,
// SIGWINCH, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU) and the two the C library
// keeps for its threads. Of those:
// - SIGKILL can be neither caught nor held back: nothing here helps against it.
// - SIGSEGV, SIGBUS, SIGFPE and SIGILL, the faults, tell of an error in the
//   program itself and come from the instruction that made it, which a fault held
//   back would only make again: they are never held back, but they do remove the
//   file before the process ends.
// - Every other one (SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGPWR, SIGRTMIN, the
//   SIGABRT of abort() or of another process, ...) is held back by
//   fatal_signals_held and removes the file.
// A signal the process ignores when the file is named stays ignored.
#pragma once

#include <signal.h>

// While an object of this type lives, the calling thread holds back (blocks)
// every signal above but SIGKILL and the faults: one that arrives waits, and takes
// effect when the object goes and the thread's mask is as it was before. A thread
// started meanwhile starts with that mask (threads.hpp). Not copyable.
class fatal_signals_held {
 public:
  fatal_signals_held() noexcept;
  ~fatal_signals_held();
  fatal_signals_held(const fatal_signals_held&) = delete;
  fatal_signals_held& operator=(const fatal_signals_held&) = delete;

 private:
  sigset_t before_;
};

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
