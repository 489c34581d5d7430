#include "process/threads.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "process/background.hpp"
#include "test_support.hpp"

namespace {

struct noted {
  int sigterm_held = -1;
  std::uintptr_t stack_point = 0;
};

// Notes whether SIGTERM is held back on the thread, and where its stack is.
void note(void* into) noexcept {
  auto& out = *static_cast<noted*>(into);
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  out.sigterm_held = sigismember(&mask, SIGTERM);
  const char here = 0;
  out.stack_point = reinterpret_cast<std::uintptr_t>(&here);
}

// The stack mapping that holds `address`, from /proc/self/maps: its bounds, or
// {0, 0} when no mapping does.
std::pair<std::uintptr_t, std::uintptr_t> mapping_of(std::uintptr_t point) {
  const std::string maps = test_support::read_file("/proc/self/maps");
  for (std::size_t at = 0; at < maps.size();) {
    const std::size_t end = maps.find('\n', at);
    const std::string line = maps.substr(at, end - at);
    at = end == std::string::npos ? maps.size() : end + 1;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &low, &high) == 2 && low <= point && point < high) {
      return {low, high};
    }
  }
  return {0, 0};
}

// A started thread holds the fatal signals back, so that only the main thread takes
// them, and runs on a small stack of its own; the starting thread's mask stays as it
// was.
TEST(program_thread, RunsOnASmallStackHoldingBackTheFatalSignals) {
  const test_support::thread_mode mode(thread_use::every_file);
  noted seen;
  {
    program_thread thread;
    ASSERT_TRUE(thread.start(note, &seen, 64 << 10));
    thread.join();
  }
  EXPECT_EQ(mode.started(), 1u);
  EXPECT_EQ(seen.sigterm_held, 1);
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGTERM), 0) << "the starting thread's mask is as it was";
  if (!test_support::under_address_sanitizer && !test_support::under_thread_sanitizer) {
    // The stack the thread ran on was the one mapped for it (its guard page is a
    // mapping of its own), and it is given back once the object goes.
    EXPECT_EQ(mapping_of(seen.stack_point), (std::pair<std::uintptr_t, std::uintptr_t>{0, 0}));
  }
}

// The stack is as large as asked, with a guard page of its own below it, and the
// thread starts at its top: all of it is the thread's to use.
TEST(program_thread, RunsOnTheWholeStackItAskedFor) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' builds give every thread more stack than asked";
  }
  const test_support::thread_mode mode(thread_use::every_file);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  noted seen;
  program_thread thread;
  ASSERT_TRUE(thread.start(note, &seen, 64 << 10));
  thread.join();
  ASSERT_EQ(mode.started(), 1u);
  // The stack stays mapped until the object goes.
  const auto [low, high] = mapping_of(seen.stack_point);
  EXPECT_EQ(high - low, std::uintptr_t{64} << 10);
  // The C library keeps the thread's own records at the top: a few KiB at most.
  EXPECT_LT(high - seen.stack_point, std::uintptr_t{8} << 10);
  EXPECT_EQ(mapping_of(low - 1), (std::pair<std::uintptr_t, std::uintptr_t>{low - page, low}))
      << "the guard page";
}

// Threads start where /proc/loadavg shows fewer tasks able to run than the
// processors the process may use: its fourth field's first number decides.
TEST(idle_processor, IsToldByTheTasksAbleToRun) {
  struct load_case {
    const char* text;
    int processors;
    bool idle;
  };
  for (const load_case& each : {
           load_case{"0.52 0.58 0.59 2/345 99999\n", 4, true},
           load_case{"0.52 0.58 0.59 3/345 99999\n", 4, true},
           load_case{"9.00 9.00 9.00 4/345 1\n", 4, false},
           load_case{"9.00 9.00 9.00 17/345 1\n", 4, false},
           load_case{"1.00 1.00 1.00 8/300 1\n", 8, false},
           load_case{"1.00 1.00 1.00 1/300 1\n", 1, false},
           // Decimal: 9 is a digit, and 10 is ten.
           load_case{"1.00 1.00 1.00 9/300 1\n", 8, false},
           load_case{"1.00 1.00 1.00 10/300 1\n", 11, true},
           // Nothing that can be read as the field: taken to be idle.
           load_case{"1.00 1.00 1.00", 1, true},
           load_case{"", 1, true},
           load_case{"1.00 1.00 1.00 x/300 1\n", 1, true},
       }) {
    EXPECT_EQ(load_leaves_a_processor_idle(each.text, each.processors), each.idle)
        << each.text << " on " << each.processors << " processors";
  }
}

// A spinning thread for every processor online, for as long as it lives.
class every_processor_busy {
 public:
  every_processor_busy() {
    // As many as the system has online: the count of tasks able to run is the
    // whole system's, whichever processors they may run on.
    processors_ = static_cast<int>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
    for (int i = 0; i < processors_; ++i) {
      spinners_.emplace_back([this] {
        spinning_.fetch_add(1);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
    while (spinning_.load() < processors_) {
    }
  }
  ~every_processor_busy() {
    stop_.store(true);
    for (std::thread& spinner : spinners_) {
      spinner.join();
    }
  }
  int processors() const { return processors_; }

 private:
  int processors_ = 1;
  std::atomic<bool> stop_{false};
  std::atomic<int> spinning_{0};
  std::vector<std::thread> spinners_;
};

// With as many tasks spinning as there are processors online, none is idle.
TEST(idle_processor, NoneWhereEveryProcessorIsBusy) {
  const every_processor_busy busy;
  EXPECT_FALSE(an_idle_processor()) << busy.processors() << " spinning threads and this one";
}

// Read from /proc/loadavg, the idle check agrees with what the file shows before
// and after the question: a processor idle where two or more are to spare, none
// where two or more tasks more than the processors are able to run. Between the
// two, where the count moves across the processors while it is asked, it asks
// again: on an idle and on a busy machine it decides.
TEST(idle_processor, AgreesWithTheSystemsLoadFile) {
  const int processors = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  const auto runnable = [] {
    const std::string load = test_support::read_file("/proc/loadavg");
    const std::size_t field = load.find('/');
    const std::size_t start = load.rfind(' ', field);
    return std::stoi(load.substr(start + 1, field - start - 1));
  };
  for (int tries = 0; tries < 1000; ++tries) {
    const int before = runnable();
    const bool idle = an_idle_processor();
    const int after = runnable();
    if (std::max(before, after) + 2 <= processors) {
      EXPECT_TRUE(idle) << before << " and " << after << " tasks on " << processors;
      return;
    }
    if (std::min(before, after) >= processors + 2) {
      EXPECT_FALSE(idle) << before << " and " << after << " tasks on " << processors;
      return;
    }
  }
  GTEST_SKIP() << "the tasks able to run stayed within two of the " << processors << " processors";
}

// The idle check reads the load file it is given: whatever the machine's load, it
// finds a processor idle where the file shows one task able to run, none where it
// shows more than the processors online, and takes a file it cannot read as idle.
TEST(idle_processor, IsToldByTheLoadFileItIsGiven) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    GTEST_SKIP() << "one processor online: the reader itself keeps it busy";
  }
  {
    const test_support::load_seen idle(test_support::machine_load::idle);
    EXPECT_TRUE(an_idle_processor());
  }
  {
    const test_support::load_seen busy(test_support::machine_load::busy);
    EXPECT_FALSE(an_idle_processor());
  }
  read_load_from("/nonexistent/loadavg");
  EXPECT_TRUE(an_idle_processor()) << "a load file that cannot be read";
  read_load_from(nullptr);
}

// A thread for a large file starts where the load file shows a processor idle, and
// only there; a thread asked for every file starts either way.
TEST(program_thread, StartsForLargeFilesAsTheLoadFileSays) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    GTEST_SKIP() << "one processor online: the reader itself keeps it busy";
  }
  for (const auto& [load, use, starts] :
       {std::tuple{test_support::machine_load::idle, thread_use::large_files, true},
        std::tuple{test_support::machine_load::busy, thread_use::large_files, false},
        std::tuple{test_support::machine_load::busy, thread_use::every_file, true}}) {
    const test_support::load_seen seen(load);
    const test_support::thread_mode mode(use);
    noted ran;
    {
      program_thread thread;
      EXPECT_EQ(thread.start(note, &ran, 64 << 10), starts) << test_support::mode_name(use);
    }
    EXPECT_EQ(mode.started(), starts ? 1u : 0u) << test_support::mode_name(use);
    EXPECT_EQ(ran.sigterm_held, starts ? 1 : -1) << test_support::mode_name(use);
  }
}

// The processors this process may use are those of its affinity mask, however many
// the machine has.
TEST(usable_processors, AreThoseOfTheAffinityMask) {
  for (const int count : {1, 2, 4}) {
    const test_support::processors_pinned pinned(count);
    if (!pinned.pinned()) {
      GTEST_SKIP() << "the process may run on " << pinned.before() << " processors, fewer than "
                   << count;
    }
    EXPECT_EQ(usable_processors(), static_cast<std::size_t>(count));
  }
}

// Where no processor is idle, a thread for a large file does not start (it would
// only take turns with the others); one asked for every file starts all the same.
TEST(program_thread, StartsForLargeFilesOnlyWhereAProcessorIsIdle) {
  const every_processor_busy busy;
  noted seen;
  {
    const test_support::thread_mode mode(thread_use::large_files);
    program_thread thread;
    EXPECT_FALSE(thread.start(note, &seen, 64 << 10));
    EXPECT_EQ(mode.started(), 0u);
  }
  EXPECT_EQ(seen.sigterm_held, -1);
  {
    const test_support::thread_mode mode(thread_use::every_file);
    program_thread thread;
    EXPECT_TRUE(thread.start(note, &seen, 64 << 10));
    thread.join();
    EXPECT_EQ(mode.started(), 1u);
  }
  EXPECT_EQ(seen.sigterm_held, 1);
}

// A stack that cannot be mapped starts no thread, in every mode: a caller would
// otherwise wait for a thread that never runs.
TEST(program_thread, StartsNothingWhereItsStackCannotBeMapped) {
  const test_support::thread_mode mode(thread_use::every_file);
  noted seen;
  {
    program_thread thread;
    // Three quarters of the address space: more than any system maps at once.
    EXPECT_FALSE(thread.start(note, &seen, SIZE_MAX / 4 * 3));
  }
  EXPECT_EQ(mode.started(), 0u);
  EXPECT_EQ(seen.sigterm_held, -1);
}

// Where threads are not used, the stack is mapped all the same, so that the address
// space taken is the same, but no thread starts.
TEST(program_thread, WithoutThreadsMapsTheStackAndStartsNothing) {
  const test_support::thread_mode mode(thread_use::none);
  noted seen;
  const std::size_t before = test_support::mapped_bytes();
  {
    program_thread thread;
    EXPECT_FALSE(thread.start(note, &seen, 64 << 10));
    EXPECT_GE(test_support::mapped_bytes(), before + (64 << 10));
  }
  EXPECT_EQ(test_support::mapped_bytes(), before);
  EXPECT_EQ(seen.sigterm_held, -1);
  EXPECT_EQ(mode.started(), 0u);
  EXPECT_TRUE(mode.ran_as_said());
}

// A descriptor of a large file handed to the helper is closed once it is done, on
// its thread or, without threads, at once; a descriptor opened after it is left
// open. A small file's is closed at once, threads or not.
TEST(background, ClosesTheDescriptorItIsGivenOnce) {
  for (const auto& [use, size, threads] :
       {std::tuple{thread_use::every_file, std::uint64_t{1} << 30, 1u},
        std::tuple{thread_use::none, std::uint64_t{1} << 30, 0u},
        std::tuple{thread_use::every_file, std::uint64_t{4096}, 0u}}) {
    const test_support::thread_mode mode(use);
    const int given = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(given, 0);
    close_in_background(given, size);
    finish_background();
    EXPECT_LT(::fcntl(given, F_GETFD), 0) << test_support::mode_name(use);
    const int later = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(later, given) << "the number is free again";
    finish_background();
    EXPECT_GE(::fcntl(later, F_GETFD), 0) << test_support::mode_name(use);
    ::close(later);
    EXPECT_EQ(mode.started(), threads) << test_support::mode_name(use) << " " << size;
  }
}

}  // namespace
