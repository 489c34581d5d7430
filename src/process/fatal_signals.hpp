// fatal_signals.hpp - the catchable signals that end the process by default, held
// back while a file is put in place, and a file removed when one of them ends the
// process.
//
// The signals are SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU,
// SIGXFSZ, SIGVTALRM, SIGPROF and SIGIO: those a terminal, a job control or a
// resource limit sends to end a process. SIGKILL and SIGSTOP cannot be caught or
// held back; nothing here helps against them.
#pragma once

#include <signal.h>

// While an object of this type lives, the calling thread holds the signals back
// (blocks them): one that arrives waits, and takes effect when the object goes
// and the thread's mask is as it was before. Not copyable.
class fatal_signals_held {
 public:
  fatal_signals_held() noexcept;
  ~fatal_signals_held();
  fatal_signals_held(const fatal_signals_held&) = delete;
  fatal_signals_held& operator=(const fatal_signals_held&) = delete;

 private:
  sigset_t before_;
};

// From now until keep_on_fatal_signal(), a signal that would end the process
// first removes the file `name` of the folder open as `folder` (a descriptor),
// then ends the process as the signal would have. A signal the process ignores
// stays ignored. `name` is copied (at most 255 bytes); `folder` must stay open
// until keep_on_fatal_signal(). One file at a time.
void remove_on_fatal_signal(int folder, const char* name) noexcept;

// Forgets the file named by remove_on_fatal_signal() and gives each signal back
// the action it had before.
void keep_on_fatal_signal() noexcept;
