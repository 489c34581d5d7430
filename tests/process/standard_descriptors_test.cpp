#include "process/standard_descriptors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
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
