#include "process/standard_descriptors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace {

// Each closed standard descriptor comes back open for reading only, so that the
// next file opened gets a number above 2 and writing to the closed one still fails
// as on a closed descriptor; an open one is left as it is.
TEST(standard_descriptors, AClosedOneIsOpenedForReadingOnly) {
  for (const std::vector<int>& closed :
       {std::vector<int>{0, 1, 2}, std::vector<int>{1}, std::vector<int>{0, 2}}) {
    const auto run = test_support::run_in_child([&] {
      const int kept_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
      for (const int descriptor : closed) {
        ::close(descriptor);
      }
      open_standard_descriptors();
      for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0) {
          std::_Exit(10 + descriptor);
        }
        const bool was_closed = std::find(closed.begin(), closed.end(), descriptor) != closed.end();
        if (was_closed && ((flags & O_ACCMODE) != O_RDONLY || ::write(descriptor, "x", 1) != -1 ||
                           errno != EBADF)) {
          std::_Exit(20 + descriptor);
        }
      }
      if (std::find(closed.begin(), closed.end(), STDOUT_FILENO) == closed.end() &&
          ::fcntl(STDOUT_FILENO, F_GETFL) != kept_flags) {
        std::_Exit(30);
      }
      const int next = ::open("/dev/null", O_RDONLY);
      std::_Exit(next > STDERR_FILENO ? 0 : 40);
    });
    EXPECT_EQ(run.status, 0) << closed.size();
  }
}

}  // namespace

namespace {

// A pipe of the default 64 KiB is widened to 1 MiB, and bytes
// still go through it whole and in order; a pipe already wider and standard
// output on a file are left as they are.
TEST(widen_pipe, WidensANarrowPipeAndNothingElse) {
  const auto run = test_support::run_in_child([] {
    int ends[2];
    if (::pipe(ends) != 0 || ::fcntl(ends[1], F_SETPIPE_SZ, 65536) < 0) {
      std::_Exit(10);
    }
    // Where the system refuses (the user is over its pipe memory), nothing changes.
    int probe[2];
    if (::pipe(probe) != 0) {
      std::_Exit(10);
    }
    const int expected = ::fcntl(probe[1], F_SETPIPE_SZ, 1 << 20) >= 0 ? 1 << 20 : 65536;
    ::dup2(ends[1], STDOUT_FILENO);
    widen_pipe(STDOUT_FILENO);
    if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) != expected) {
      std::_Exit(11);
    }
    if (::write(STDOUT_FILENO, "abc", 3) != 3) {
      std::_Exit(12);
    }
    char taken[4] = {};
    if (::read(ends[0], taken, 3) != 3 || std::string_view(taken) != "abc") {
      std::_Exit(13);
    }
    // A pipe wider than 1 MiB, where the process may make one (CAP_SYS_RESOURCE).
    if (::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 2 << 20) >= 0) {
      widen_pipe(STDOUT_FILENO);
      if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) != (2 << 20)) {
        std::_Exit(14);  // a wider pipe was narrowed
      }
    }
    const int file = ::open("/dev/null", O_WRONLY);
    ::dup2(file, STDOUT_FILENO);
    widen_pipe(STDOUT_FILENO);
    std::_Exit(::fcntl(STDOUT_FILENO, F_GETFL) >= 0 ? 0 : 15);
  });
  EXPECT_EQ(run.status, 0);
}

}  // namespace
