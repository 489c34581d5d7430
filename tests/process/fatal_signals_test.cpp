#include "process/fatal_signals.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

using test_support::killed_by;
using test_support::run_in_child;
using names = std::vector<std::string>;

bool is_fault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

// In a child process: `signal` back to its default action and let through, and no
// core file from a signal that dumps one.
void default_action_for(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

// The signals a process may catch whose default action ends it, found by raising
// each in a child process of its own: the signals the module must handle, told
// apart from it. SIGKILL ends a process too, but can be neither caught nor held.
std::vector<int> signals_that_end_a_process() {
  std::vector<int> ending;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction action {};
    if (signal == SIGKILL || ::sigaction(signal, nullptr, &action) != 0) {
      continue;  // SIGKILL, or one the C library keeps for itself
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      default_action_for(signal);
      ::raise(signal);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
      ending.push_back(signal);
    }
  }
  return ending;
}

const std::vector<int>& ending_signals() {
  static const std::vector<int> ending = signals_that_end_a_process();
  return ending;
}

TEST(fatal_signals, TheSignalsFoundIncludeEveryKind) {
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << emulator << " keeps signal 64 (SIGRTMAX) for itself";
  }
  const std::vector<int>& ending = ending_signals();
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGPWR, SIGTERM, SIGXFSZ,
                           SIGSEGV, SIGRTMIN, SIGRTMAX}) {
    EXPECT_NE(std::find(ending.begin(), ending.end(), signal), ending.end()) << signal;
  }
  for (const int signal : {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGWINCH}) {
    EXPECT_EQ(std::find(ending.begin(), ending.end(), signal), ending.end()) << signal;
  }
}

// Every signal that would end the process waits while the signals are held, and
// ends the process once they are let go: what came in between is done. A fault is
// never held: it ends the process at once.
TEST(fatal_signals, EverySignalThatEndsTheProcessButAFaultWaitsWhileHeld) {
  for (const int signal : ending_signals()) {
    test_support::scratch_folder folder;
    const std::string done = folder.file("done");
    const auto run = run_in_child([&] {
      default_action_for(signal);
      {
        const fatal_signals_held held;
        ::raise(signal);
        test_support::write_file(done, "");
      }
      std::_Exit(0);
    });
    EXPECT_EQ(run.status, killed_by + signal) << signal;
    EXPECT_EQ(std::filesystem::exists(done), !is_fault(signal)) << signal;
  }
}

// The C library's own two signals (32 and 33), which its sigprocmask() refuses,
// sent to the process while the main thread holds the signals back, wait as the
// others do, with a thread of the program's running: that thread does not take
// them, though the C library starts a first thread with both let through (and
// every thread with 32). Once let go, they end the process as they end one
// without threads: the handler the C library sets for 33 as it starts a first
// thread, which faults, does not stay.
TEST(fatal_signals, TheCLibrarysOwnSignalsWaitWhileHeldThoughAThreadRuns) {
  if (test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "ThreadSanitizer starts a thread of its own before the program's, which "
                    "lets 32 through, and the C library has set its handler for 33 by then";
  }
  std::vector<int> kept_by_the_library;
  for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal) {
    kept_by_the_library.push_back(signal);
  }
  ASSERT_EQ(kept_by_the_library, (std::vector<int>{32, 33}));
  for (const int signal : kept_by_the_library) {
    const auto run = run_in_child([&] {
      const test_support::thread_mode mode(thread_use::every_file);
      int to_thread[2];
      int from_thread[2];
      if (::pipe(to_thread) != 0 || ::pipe(from_thread) != 0) {
        std::_Exit(2);
      }
      // The thread says it runs, waits for a byte, then answers with one: back
      // from the read with the signal pending, it would take it there if it let
      // it through.
      struct ends {
        int in;
        int out;
      } thread_ends{to_thread[0], from_thread[1]};
      program_thread thread;
      const bool started = thread.start(
          [](void* context) noexcept {
            const ends& e = *static_cast<const ends*>(context);
            char byte = 's';
            if (::write(e.out, &byte, 1) == 1 && ::read(e.in, &byte, 1) == 1) {
              // An answer lost ends the child on the other side, which reads it.
              [[maybe_unused]] const ssize_t answered = ::write(e.out, &byte, 1);
            }
          },
          &thread_ends, 64 << 10);
      char running = 0;
      if (!started || ::read(from_thread[0], &running, 1) != 1) {
        std::_Exit(3);
      }
      {
        const fatal_signals_held held;
        ::kill(::getpid(), signal);
        char byte = 'x';
        if (::write(to_thread[1], &byte, 1) != 1 || ::read(from_thread[0], &byte, 1) != 1) {
          std::_Exit(4);
        }
        if (::write(STDOUT_FILENO, "held\n", 5) != 5) {
          std::_Exit(5);
        }
      }
      std::_Exit(0);
    });
    EXPECT_EQ(run.status, killed_by + signal) << signal;
    EXPECT_EQ(run.output, "held\n") << signal;
  }
}

// A fixture for a child process that names the file "temporary" of a folder of
// its own to be removed.
class file_named : public testing::Test {
 protected:
  // In the child: makes the file and names it.
  void name_the_file() {
    test_support::write_file(folder.file("temporary"), "");
    const int descriptor = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY);
    remove_on_fatal_signal(descriptor, "temporary");
  }

  names left() const { return test_support::folder_names(folder.path()); }

  test_support::scratch_folder folder;
};

// The file named is removed by each signal that would end the process before it
// ends it, sent by another process (kill(), as here) as well as raised by the
// thread; once the file is kept, each signal has its default action back, and
// leaves the file.
TEST_F(file_named, EachSignalThatEndsTheProcessRemovesTheFileFirst) {
  for (const int signal : ending_signals()) {
    for (const bool kept : {false, true}) {
      const auto run = run_in_child([&] {
        default_action_for(signal);
        name_the_file();
        if (kept) {
          keep_on_fatal_signal();
          struct sigaction after {};
          ::sigaction(signal, nullptr, &after);
          if (after.sa_handler != SIG_DFL || (after.sa_flags & SA_SIGINFO) != 0) {
            std::_Exit(1);
          }
        }
        ::kill(::getpid(), signal);
        std::_Exit(0);
      });
      EXPECT_EQ(run.status, killed_by + signal) << signal;
      EXPECT_EQ(left(), kept ? names{"temporary"} : names{}) << signal << (kept ? " kept" : "");
      std::filesystem::remove(folder.file("temporary"));
    }
  }
}

// A fault that the processor raises, not one sent, removes the file and then ends
// the process as it would have: here, a write to a page that may not be written.
TEST_F(file_named, AFaultOfTheProgramRemovesTheFileFirst) {
  const auto run = run_in_child([&] {
    default_action_for(SIGSEGV);
    void* const page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    name_the_file();
    *static_cast<volatile char*>(page) = 1;
    std::_Exit(0);
  });
  EXPECT_EQ(left(), names{});
  if (!test_support::under_address_sanitizer) {
    EXPECT_EQ(run.status, killed_by + SIGSEGV);
  } else {
    EXPECT_NE(run.status, 0);  // AddressSanitizer reports the fault and exits
  }
}

// A signal the processor raises that is not a fault of the kind that comes back
// when the handler returns (a breakpoint's SIGTRAP, which the system marks as its
// own, not sent) is raised again: the process ends with it, the file removed.
TEST_F(file_named, ABreakpointRemovesTheFileAndEndsTheProcess) {
#if defined(__x86_64__) || defined(__i386__)
  const auto run = run_in_child([&] {
    default_action_for(SIGTRAP);
    name_the_file();
    asm volatile("int3");
    std::_Exit(0);
  });
  EXPECT_EQ(left(), names{});
  EXPECT_EQ(run.status, killed_by + SIGTRAP);
#else
  GTEST_SKIP() << "a breakpoint instruction is written for x86 alone";
#endif
}

// A signal the process ignores stays ignored, and one it handles goes to its
// handler once the file is removed.
TEST_F(file_named, ASignalIgnoredOrHandledKeepsItsAction) {
  for (const int signal : ending_signals()) {
    const auto run = run_in_child([&] {
      default_action_for(signal);
      std::signal(signal, SIG_IGN);
      name_the_file();
      ::raise(signal);
      keep_on_fatal_signal();
      struct sigaction after {};
      ::sigaction(signal, nullptr, &after);
      std::_Exit(after.sa_handler == SIG_IGN ? 0 : 1);
    });
    EXPECT_EQ(run.status, 0) << signal;
    EXPECT_EQ(left(), names{"temporary"}) << signal;
    std::filesystem::remove(folder.file("temporary"));
  }

  // The file is removed once: made again after the first signal, it stays when
  // another comes.
  static volatile sig_atomic_t handled = 0;
  const auto run = run_in_child([&] {
    for (const int signal : {SIGUSR1, SIGUSR2}) {
      std::signal(signal, [](int) { handled = handled + 1; });
    }
    name_the_file();
    ::raise(SIGUSR1);
    test_support::write_file(folder.file("temporary"), "");
    ::raise(SIGUSR2);
    std::_Exit(handled == 2 ? 0 : 1);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(left(), names{"temporary"});
}

// A file named in place of another is the one removed, whatever the length of
// either name, and a file named after one was kept is removed as well.
TEST_F(file_named, TheFileNamedLastIsTheOneRemoved) {
  for (const bool kept_between : {false, true}) {
    const auto run = run_in_child([&] {
      default_action_for(SIGTERM);
      const int descriptor = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY);
      for (const char* name : {"a-longer-name", "short"}) {
        test_support::write_file(folder.file(name), "");
        remove_on_fatal_signal(descriptor, name);
        if (kept_between && std::string_view(name) != "short") {
          keep_on_fatal_signal();
        }
      }
      ::raise(SIGTERM);
      std::_Exit(0);
    });
    EXPECT_EQ(run.status, killed_by + SIGTERM) << kept_between;
    EXPECT_EQ(left(), names{"a-longer-name"}) << kept_between;
    std::filesystem::remove(folder.file("a-longer-name"));
  }
}

// While one signal's handler runs, every other waits: of two that arrive at
// once, the first taken (the lower number) is the one that ends the process.
TEST_F(file_named, TheFirstOfTwoSignalsEndsTheProcess) {
  const auto run = run_in_child([&] {
    default_action_for(SIGINT);
    default_action_for(SIGTERM);
    name_the_file();
    {
      const fatal_signals_held held;
      ::raise(SIGTERM);
      ::raise(SIGINT);
    }
    std::_Exit(0);
  });
  EXPECT_EQ(run.status, killed_by + SIGINT);
  EXPECT_EQ(left(), names{});
}

}  // namespace
