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
    return test_support::run_whole(folder.path(), options);
  };
  // From a limit too low for the program to start its exercises, 5 MiB at a time,
  // until one thread completes the run with room to spare.
  int ended_early = 0;
  int completed = 0;
  for (rlim_t limit = rlim_t{8} << 20; completed < 2 && limit < (rlim_t{1} << 30);
       limit += rlim_t{5} << 20) {
    const test_support::whole_run one = run(limit, false);
    const test_support::whole_run threaded = run(limit, true);
    const std::string at = std::to_string(limit >> 20) + " MiB";
    ASSERT_TRUE(test_support::same_run(threaded, one)) << at;
    ended_early += one.result.status != 0;
    completed += one.result.status == 0;
  }
  EXPECT_GE(ended_early, 3) << "no limit stopped the run";
  EXPECT_EQ(completed, 2) << "no limit let the run complete";
}

// Inputs of 7.9 MB, large enough for a thread of their own by default but read in
// chunks only with ASSOCIATIONS_THREADS=all, under a table of limits from one that
// stops every run to one that stops none: the default and one thread end the same
// at every limit; `all`, which maps memory for a thread for every file and reads
// every file of more than a chunk in chunks, as the manual says, ends the same or
// out of memory, having printed what one thread printed up to there.
TEST(address_space_limit, EndsTheDefaultAsOneThreadAndAllTheSameOrOutOfMemory) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers map more address space than the limits leave";
  }
  test_support::scratch_folder folder;
  write_lines(folder.file("associazione1.txt"), 420'000, 1500, "First");
  write_lines(folder.file("associazione2.txt"), 420'000, 2050, "Second");
  const auto run = [&](rlim_t limit_kib, const char* setting) {
    std::remove(folder.file("merge.txt").c_str());
    test_support::program_options options;
    options.address_space_limit = limit_kib << 10;
    if (*setting != '\0') {
      options.environment.emplace_back(setting);
    }
    return test_support::run_whole(folder.path(), options);
  };
  int one_ended_early = 0;
  int one_completed = 0;
  int all_out_of_memory = 0;
  for (const rlim_t limit : {rlim_t{15'000}, rlim_t{22'000}, rlim_t{25'000}, rlim_t{30'000},
                             rlim_t{35'000}, rlim_t{41'000}, rlim_t{60'000}, rlim_t{120'000}}) {
    const std::string at = std::to_string(limit) + " KiB";
    const test_support::whole_run one = run(limit, "ASSOCIATIONS_THREADS=1");
    const test_support::whole_run by_default = run(limit, "");
    EXPECT_TRUE(test_support::same_run(by_default, one)) << at;
    const test_support::whole_run all = run(limit, "ASSOCIATIONS_THREADS=all");
    if (all.result.status != one.result.status) {
      EXPECT_EQ(all.result.status, -3) << at;
      EXPECT_TRUE(all.result.errors.ends_with("associations: out of memory\n")) << at;
      EXPECT_TRUE(one.result.output.starts_with(all.result.output)) << at;
      ++all_out_of_memory;
    } else {
      EXPECT_TRUE(test_support::same_run(all, one)) << at;
    }
    one_ended_early += one.result.status != 0;
    one_completed += one.result.status == 0;
  }
  EXPECT_GE(one_ended_early, 1) << "no limit stopped the run";
  EXPECT_GE(one_completed, 2) << "no limit let the run complete";
  // Reached where `all` maps more than one thread: told by the count, not asserted,
  // since how far the build's own memory goes decides where the band lies.
  RecordProperty("all_out_of_memory", all_out_of_memory);
}

}  // namespace
