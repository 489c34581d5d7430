#include "process/fatal_signals.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using test_support::killed_by;
using test_support::run_in_child;

// A signal that arrives while the signals are held waits, and ends the process
// once they are let go: what came in between is done.
TEST(fatal_signals, AHeldSignalTakesEffectWhenLetGo) {
  test_support::scratch_folder folder;
  const std::string done = folder.file("done");
  const auto run = run_in_child([&] {
    {
      const fatal_signals_held held;
      ::raise(SIGTERM);
      test_support::write_file(done, "");
    }
    std::_Exit(0);
  });
  EXPECT_EQ(run.status, killed_by + SIGTERM);
  EXPECT_TRUE(std::filesystem::exists(done));
}

// The file named is removed by each of the signals before it ends the process;
// a signal the process ignores stays ignored; once the file is kept, a signal
// leaves it.
TEST(fatal_signals, RemovesTheFileNamedBeforeTheSignalEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    test_support::scratch_folder folder;
    const auto run = run_in_child([&] {
      std::signal(signal, SIG_DFL);  // a shell's background job ignores some
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      test_support::write_file(folder.file("temporary"), "");
      const int descriptor = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY);
      remove_on_fatal_signal(descriptor, "temporary");
      ::raise(signal);
      std::_Exit(0);
    });
    EXPECT_EQ(run.status, killed_by + signal) << signal;
    EXPECT_EQ(test_support::folder_names(folder.path()), std::vector<std::string>{}) << signal;
  }

  test_support::scratch_folder folder;
  const auto run = run_in_child([&] {
    test_support::write_file(folder.file("temporary"), "");
    const int descriptor = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    remove_on_fatal_signal(descriptor, "temporary");
    ::raise(SIGHUP);
    keep_on_fatal_signal();
    ::raise(SIGTERM);
    std::_Exit(0);
  });
  EXPECT_EQ(run.status, killed_by + SIGTERM);
  EXPECT_EQ(test_support::folder_names(folder.path()), std::vector<std::string>{"temporary"});
}

}  // namespace
