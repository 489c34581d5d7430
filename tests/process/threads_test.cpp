#include "process/threads.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "process/background.hpp"

namespace {

// Whether SIGTERM is held back on the calling thread, noted by a thread's body.
void note_mask(void* held) noexcept {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  *static_cast<int*>(held) = sigismember(&mask, SIGTERM);
}

// A thread started holds the fatal signals back, so that only the main thread
// takes them; where threads are not used, none is started.
TEST(threads, AStartedThreadHoldsBackTheFatalSignalsAndNoneStartsWithoutThreads) {
  use_threads(true);
  int held = -1;
  std::thread thread;
  ASSERT_TRUE(start_thread(thread, note_mask, &held));
  thread.join();
  EXPECT_EQ(held, 1);
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGTERM), 0) << "the starting thread's mask is as it was";

  use_threads(false);
  held = -1;
  EXPECT_FALSE(start_thread(thread, note_mask, &held));
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(held, -1);
  use_threads(true);
}

// A descriptor handed to the helper is closed once it is done, on its thread or,
// without threads, at once; a descriptor opened after it is left open.
TEST(background, ClosesTheDescriptorItIsGivenOnce) {
  for (const bool threads : {true, false}) {
    use_threads(threads);
    const int given = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(given, 0);
    close_in_background(given);
    finish_background();
    EXPECT_LT(::fcntl(given, F_GETFD), 0) << threads;
    const int later = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(later, given) << "the number is free again";
    finish_background();
    EXPECT_GE(::fcntl(later, F_GETFD), 0) << threads;
    ::close(later);
  }
  use_threads(true);
}

}  // namespace
