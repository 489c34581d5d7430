// Runs under a limit on the address space (ulimit -v): with threads and with one
// thread, the program ends the same way at every limit, prints the same and leaves
// the same merge.txt, whether the limit stops it early or leaves it room.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace {

// `lines` date-ordered lines of `name`, `per_day` a day from 1/1/2009 on, 28 days a
// month, so that most of them fall in the range exercise 3 loads and the collapse
// removes most of those.
void write_lines(const std::string& path, long lines, long per_day, const char* name) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  for (long i = 0; i < lines; ++i) {
    const long day = i / per_day;
    std::fprintf(file, "%-10s%ld/%ld/2009\n", name, 1 + day % 28, 1 + day / 28);
  }
  ASSERT_EQ(std::fclose(file), 0);
}

struct limited_run {
  test_support::child_result result;
  std::string merged;
};

TEST(address_space_limit, EndsARunWithThreadsAsOneThreadDoes) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers map more address space than the limits leave";
  }
  test_support::scratch_folder folder;
  write_lines(folder.file("associazione1.txt"), 1'000'000, 3000, "First");
  write_lines(folder.file("associazione2.txt"), 1'000'000, 4100, "Second");
  const auto run = [&](rlim_t limit, bool threads) {
    std::remove(folder.file("merge.txt").c_str());
    test_support::program_options options;
    options.address_space_limit = limit;
    // Threads for every file, whatever the machine's load (which decides by
    // default), or none.
    options.environment.emplace_back(threads ? std::string_view("ASSOCIATIONS_THREADS=all")
                                             : std::string_view("ASSOCIATIONS_THREADS=1"));
    limited_run done{test_support::run_program(folder.path(), options), ""};
    done.merged = test_support::read_file(folder.file("merge.txt"));
    return done;
  };
  // From a limit too low for the program to start its exercises, 5 MiB at a time,
  // until one thread completes the run with room to spare.
  int ended_early = 0;
  int completed = 0;
  for (rlim_t limit = rlim_t{8} << 20; completed < 2 && limit < (rlim_t{1} << 30);
       limit += rlim_t{5} << 20) {
    const limited_run one = run(limit, false);
    const limited_run threaded = run(limit, true);
    const std::string at = std::to_string(limit >> 20) + " MiB";
    ASSERT_EQ(threaded.result.status, one.result.status) << at;
    ASSERT_EQ(threaded.result.output, one.result.output) << at;
    ASSERT_EQ(threaded.result.errors, one.result.errors) << at;
    ASSERT_EQ(threaded.merged, one.merged) << at;
    ended_early += one.result.status != 0;
    completed += one.result.status == 0;
  }
  EXPECT_GE(ended_early, 3) << "no limit stopped the run";
  EXPECT_EQ(completed, 2) << "no limit let the run complete";
}

}  // namespace
