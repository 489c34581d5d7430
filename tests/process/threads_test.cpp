#include "process/threads.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "process/file_closing.hpp"
#include "test_support.hpp"

namespace {

// Static TLS of this test program's own, larger than any thread's work here: every
// thread it starts finds it on its stack, as it finds a preloaded library's. Kept
// by the linker (`used`) where link-time optimisation would drop it as unread.
[[gnu::used]] thread_local char large_tls[96 << 10];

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
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &low, &high) == 2 && low <= point &&
        point < high) {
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

// The stack is as large as the rule gives, with a guard page of its own below it;
// below what the C library keeps at its top (this program's large TLS among it),
// the whole of the work asked for is left to the thread.
TEST(program_thread, RunsOnTheStackTheRuleGivesWithTheWholeWorkBelowTheTls) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' builds give every thread more stack than asked";
  }
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << emulator << " leaves the guard page (PROT_NONE) out of /proc/self/maps";
  }
  const test_support::thread_mode mode(thread_use::every_file);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t work = 64 << 10;
  noted seen;
  program_thread thread;
  ASSERT_TRUE(thread.start(note, &seen, work));
  thread.join();
  ASSERT_EQ(mode.started(), 1u);
  // The stack stays mapped until the object goes.
  const auto [low, high] = mapping_of(seen.stack_point);
  EXPECT_EQ(high - low, thread_stack_size(work, static_tls_size(), least_thread_stack(), page));
  EXPECT_EQ(high - low, thread.stack_size());
  EXPECT_GE(high - seen.stack_point, sizeof large_tls) << "the TLS lies on the thread's stack";
  // The thread starts at the top of its stack: above its first frame only the TLS
  // and the C library's records of a few KiB.
  EXPECT_LT(high - seen.stack_point, static_tls_size() + (8 << 10));
  EXPECT_GE(seen.stack_point - low, work) << "the work's room below the C library's records";
  EXPECT_EQ(mapping_of(low - 1), (std::pair<std::uintptr_t, std::uintptr_t>{low - page, low}))
      << "the guard page";
}

// The static TLS counted is at least this program's own (the sanitizers' runtimes
// add their own, of hundreds of KiB), and a library loaded adds its TLS, 48 KiB,
// and nothing else of it; one of a byte more adds its TLS rounded up to its
// alignment of 64 bytes.
TEST(thread_stack, CountsTheStaticTlsOfTheObjectsLoaded) {
  large_tls[0] = 1;
  const std::size_t before = static_tls_size();
  EXPECT_GE(before, sizeof large_tls);
  for (const auto& [path, added] : {std::pair{ASSOCIATIONS_LARGE_TLS_LIBRARY, 48u << 10},
                                    std::pair{ASSOCIATIONS_ODD_TLS_LIBRARY, (48u << 10) + 64}}) {
    void* const library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    EXPECT_EQ(static_tls_size(), before + added) << path;
    ::dlclose(library);
  }
}

// The rule: the work, the TLS and the C library's records, in whole pages, never
// below the system's least stack (128 KiB on arm64, with 4 and 64 KiB pages), and
// nothing where that is beyond 8 MiB.
TEST(thread_stack, CoversTheWorkAndTheTlsAndNeverGoesBelowTheLeast) {
  struct size_case {
    std::size_t work, tls, least, page;
  };
  for (const size_case& each : {
           size_case{16 << 10, 144, 16 << 10, 4 << 10},
           size_case{64 << 10, 144, 16 << 10, 4 << 10},
           size_case{64 << 10, 56 << 10, 16 << 10, 4 << 10},
           size_case{16 << 10, 144, 128 << 10, 4 << 10},
           size_case{64 << 10, 144, 128 << 10, 64 << 10},
           size_case{64 << 10, 200 << 10, 128 << 10, 64 << 10},
           size_case{1, 0, 16 << 10, 16 << 10},
           size_case{64 << 10, 7 << 20, 16 << 10, 4 << 10},
       }) {
    const std::size_t size = thread_stack_size(each.work, each.tls, each.least, each.page);
    const std::string at = std::to_string(each.work) + " + " + std::to_string(each.tls) +
                           ", least " + std::to_string(each.least) + ", page " +
                           std::to_string(each.page);
    EXPECT_GE(size, each.least) << at;
    // The C library's own records take a few KiB besides the TLS.
    EXPECT_GE(size, each.work + each.tls + (8 << 10)) << at;
    EXPECT_EQ(size % each.page, 0u) << at;
    EXPECT_LT(size, std::max(each.least, each.work + each.tls + (32 << 10)) + each.page) << at;
  }
  EXPECT_EQ(thread_stack_size(64 << 10, 8 << 20, 16 << 10, 4 << 10), 0u) << "beyond 8 MiB";
  EXPECT_EQ(thread_stack_size(64 << 10, 16 << 20, 16 << 10, 4 << 10), 0u) << "beyond 8 MiB";
  EXPECT_EQ(thread_stack_size(64 << 10, 0, 16 << 20, 4 << 10), std::size_t{16} << 20)
      << "a least stack beyond 8 MiB";
}

// A thread whose stack would be beyond 8 MiB is not started, and nothing is mapped
// for it: its work runs on the thread that wanted it.
TEST(thread_stack, AThreadBeyondTheLargestStackIsNotStarted) {
  const test_support::thread_mode mode(thread_use::every_file);
  noted seen;
  program_thread thread;
  EXPECT_FALSE(thread.start(note, &seen, std::size_t{9} << 20));
  EXPECT_EQ(thread.stack_size(), 0u);
  EXPECT_EQ(mode.started(), 0u);
  EXPECT_EQ(seen.sigterm_held, -1);
}

// The system's least stack is what its C library says, and a thread of the
// smallest work gets it and starts (pthread_attr_setstack() refuses less).
TEST(thread_stack, AThreadOfLittleWorkStartsOnTheSystemsLeastStackAtLeast) {
  const test_support::thread_mode mode(thread_use::every_file);
  const long asked = ::sysconf(_SC_THREAD_STACK_MIN);
  EXPECT_GE(least_thread_stack(), static_cast<std::size_t>(PTHREAD_STACK_MIN));
  EXPECT_GE(least_thread_stack(), static_cast<std::size_t>(std::max(asked, 1L)));
  noted seen;
  program_thread thread;
  ASSERT_TRUE(thread.start(note, &seen, 1));
  thread.join();
  EXPECT_EQ(mode.started(), 1u);
  EXPECT_GE(thread.stack_size(), least_thread_stack());
  EXPECT_EQ(seen.sigterm_held, 1);
}

// A thread that runs until it is told to stop, with its stop function.
struct stoppable {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  static void run(void* self) noexcept {
    auto& me = *static_cast<stoppable*>(self);
    while (!me.stop.load()) {
      std::this_thread::yield();
    }
    me.ended.store(true);
  }
  static void ask(void* self) noexcept { static_cast<stoppable*>(self)->stop.store(true); }
};

// An early end stops every thread still running and waits for it: those joined
// (their objects gone since, or not) or detached before are left alone, and
// nothing is left to join afterwards.
TEST(program_thread, AnEarlyEndStopsAndWaitsForEveryThreadRunning) {
  const test_support::thread_mode mode(thread_use::every_file);
  stoppable first;
  stoppable second;
  stoppable joined;
  stoppable gone;
  // Outlives the test: the detached thread reads it until it ends.
  static stoppable detached;
  program_thread threads[3];
  ASSERT_TRUE(threads[0].start(stoppable::run, &first, 16 << 10, stoppable::ask));
  ASSERT_TRUE(threads[1].start(stoppable::run, &joined, 16 << 10, stoppable::ask));
  {
    // Joined, then destroyed, in the middle of the list.
    program_thread thread;
    ASSERT_TRUE(thread.start(stoppable::run, &gone, 16 << 10, stoppable::ask));
    ASSERT_TRUE(threads[2].start(stoppable::run, &second, 16 << 10, stoppable::ask));
    gone.stop.store(true);
    thread.join();
  }
  static program_thread kept;  // detached: its stack is never given back
  ASSERT_TRUE(kept.start(stoppable::run, &detached, 16 << 10, stoppable::ask));
  kept.detach();
  joined.stop.store(true);
  threads[1].join();
  end_program_threads();
  EXPECT_TRUE(first.ended.load());
  EXPECT_TRUE(second.ended.load());
  // Where the early end missed them, they end here, for the objects to be destroyed.
  first.stop.store(true);
  second.stop.store(true);
  EXPECT_FALSE(detached.stop.load()) << "a detached thread is not the list's";
  detached.stop.store(true);
  while (!detached.ended.load()) {
    std::this_thread::yield();
  }
  EXPECT_EQ(mode.started(), 5u);
  end_program_threads();  // nothing left: returns at once
}

// The processors counted are those of the process's own affinity: pinned to one,
// then to two of them.
TEST(idle_processor, CountsTheProcessorsThisProcessMayRunOn) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  if (CPU_COUNT(&own) < 2) {
    GTEST_SKIP() << "this process may run on one processor only";
  }
  for (const int count : {1, 2}) {
    const auto run = test_support::run_in_child([&] {
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
          CPU_SET(cpu, &pinned);
          ++taken;
        }
      }
      if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
        std::_Exit(2);
      }
      std::_Exit(usable_processors() == static_cast<std::size_t>(count) ? 0 : 1);
    });
    EXPECT_EQ(run.status, 0) << "pinned to " << count;
  }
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
// shows more than the processors online, and takes a file it cannot read, or an
// empty one, as idle.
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
  // Each check closes the file it read: the next descriptor free is the same after.
  const int free_before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(free_before);
  for (int i = 0; i < 3; ++i) {
    an_idle_processor();
  }
  const int free_after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(free_after);
  ASSERT_GE(free_before, 0);
  EXPECT_EQ(free_after, free_before) << "a descriptor left open by the check";
  // A text that ends where its field would begin has no field, whatever a longer
  // text read before it left in the check's buffer.
  const test_support::scratch_folder texts;
  test_support::write_file(texts.file("busy"), "0.00 0.00 0.00 999999/999999 1\n");
  test_support::write_file(texts.file("cut"), "0.00 0.00 0.00 ");
  const std::string busy = texts.file("busy");
  const std::string cut = texts.file("cut");
  // One after the other, so that nothing else uses the stack between them.
  read_load_from(busy.c_str());
  const bool busy_idle = an_idle_processor();
  read_load_from(cut.c_str());
  const bool cut_idle = an_idle_processor();
  EXPECT_FALSE(busy_idle);
  EXPECT_TRUE(cut_idle) << "a text cut before its field";
  read_load_from("/nonexistent/loadavg");
  EXPECT_TRUE(an_idle_processor()) << "a load file that cannot be read";
  const test_support::scratch_folder folder;
  const std::string empty = folder.file("loadavg");
  test_support::write_file(empty, "");
  read_load_from(empty.c_str());
  EXPECT_TRUE(an_idle_processor()) << "an empty load file";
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
TEST(file_closing, ClosesTheDescriptorItIsGivenOnce) {
  for (const auto& [use, size, threads] :
       {std::tuple{thread_use::every_file, std::uint64_t{1} << 30,
                   test_support::left_out("closing_helper") ? 0u : 1u},
        std::tuple{thread_use::none, std::uint64_t{1} << 30, 0u},
        std::tuple{thread_use::every_file, std::uint64_t{4096}, 0u},
        // The least size that gets the helper, and the size just below it.
        std::tuple{thread_use::every_file, std::uint64_t{1} << 20, 1u},
        std::tuple{thread_use::every_file, (std::uint64_t{1} << 20) - 1, 0u}}) {
    const test_support::thread_mode mode(use);
    const int given = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(given, 0);
    close_file_on_helper(given, size);
    finish_file_closing();
    EXPECT_LT(::fcntl(given, F_GETFD), 0) << test_support::mode_name(use);
    const int later = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(later, given) << "the number is free again";
    finish_file_closing();
    EXPECT_GE(::fcntl(later, F_GETFD), 0) << test_support::mode_name(use);
    ::close(later);
    EXPECT_EQ(mode.started(), threads) << test_support::mode_name(use) << " " << size;
  }
}

// The address ranges mapped now, from /proc/self/maps, in order.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mapped_ranges() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::FILE* const maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    return ranges;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    char* after = nullptr;
    const auto low = static_cast<std::uintptr_t>(std::strtoull(line, &after, 16));
    const auto high = static_cast<std::uintptr_t>(std::strtoull(after + 1, nullptr, 16));
    if (!ranges.empty() && ranges.back().second == low) {
      ranges.back().second = high;
    } else {
      ranges.emplace_back(low, high);
    }
  }
  std::fclose(maps);
  return ranges;
}

// The parts of `after` that `before` does not cover.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges_added(
    const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& before,
    const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& after) {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> added;
  for (auto [low, high] : after) {
    for (const auto& [old_low, old_high] : before) {
      if (old_high <= low || old_low >= high) {
        continue;
      }
      if (old_low > low) {
        added.emplace_back(low, old_low);
      }
      low = std::max(low, old_high);
    }
    if (low < high) {
      added.emplace_back(low, high);
    }
  }
  return added;
}

// Whether every page of [low, high) is mapped: msync() fails with ENOMEM on a page
// that is not.
bool all_mapped(std::uintptr_t low, std::uintptr_t high) {
  return ::msync(reinterpret_cast<void*>(low), high - low, MS_ASYNC) == 0;
}

// A helper given a second piece of work is waited for, and its stack given back,
// before the next one starts on it; once waited for, a second wait gives nothing
// back again: memory mapped since where its stack was stays mapped.
TEST(file_closing, WaitsForEachHelperOnceAndGivesItsStackBack) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers map memory of their own for each thread, and keep it";
  }
  const test_support::thread_mode mode(thread_use::every_file);
  const std::size_t before = test_support::mapped_bytes();
  for (int round = 0; round < 2; ++round) {
    const int given = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(given, 0);
    close_file_on_helper(given, std::uint64_t{1} << 30);
  }
  finish_file_closing();
  EXPECT_EQ(test_support::mapped_bytes(), before) << "both helpers' stacks given back";
  EXPECT_EQ(mode.started(), 2u);

  const int given = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(given, 0);
  close_file_on_helper(given, std::uint64_t{1} << 30);
  const auto with_helper = mapped_ranges();
  finish_file_closing();
  // What the wait gave back: the helper's stack.
  const auto stack = ranges_added(mapped_ranges(), with_helper);
  ASSERT_FALSE(stack.empty()) << "the helper's stack given back";
  for (const auto& [low, high] : stack) {
    void* const at = ::mmap(reinterpret_cast<void*>(low), high - low, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at != reinterpret_cast<void*>(low)) {
      GTEST_SKIP() << "the system maps nothing at a given free address (MAP_FIXED_NOREPLACE)";
    }
  }
  finish_file_closing();
  for (const auto& [low, high] : stack) {
    EXPECT_TRUE(all_mapped(low, high)) << "mapped after the helper's stack was given back";
    ::munmap(reinterpret_cast<void*>(low), high - low);
  }
}

// However the process ends after a large file's close, it waits for the helper
// first: std::exit() with no finish_file_closing() of its own included. Run in a
// process of this test program's own, started afresh, so that the wait is
// registered there by the close itself, after the check that reads the process's
// mappings as it exits.
TEST(file_closing, TheProcessWaitsForTheHelperAsItExits) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers map memory of their own for each thread, and keep it";
  }
  if (std::getenv("ASSOCIATIONS_TEST_EXITING") != nullptr) {
    static std::size_t with_helper = 0;
    std::atexit([] {
      std::printf("\nwaited for the helper: %s\n",
                  test_support::mapped_bytes() < with_helper ? "yes" : "no");
    });
    const test_support::thread_mode mode(thread_use::every_file);
    close_file_on_helper(::open("/dev/null", O_RDONLY), std::uint64_t{1} << 30);
    with_helper = test_support::mapped_bytes();
    std::printf("\nstarted: %zu\n", mode.started());
    std::exit(0);
  }
  const test_support::scratch_folder folder;
  test_support::program_options options;
  options.program = "/proc/self/exe";
  options.arguments = {"--gtest_filter=file_closing.TheProcessWaitsForTheHelperAsItExits"};
  options.environment = {"ASSOCIATIONS_TEST_EXITING=1"};
  const test_support::child_result run = test_support::run_program(folder.path(), options);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("\nstarted: 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nwaited for the helper: yes\n"), std::string::npos) << run.output;
}

}  // namespace
