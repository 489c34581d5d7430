// Runs of the built program killed at many moments while it merges two inputs of
// two million lines each.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using test_support::folder_names;
using test_support::killed_by;
using test_support::read_file;
using test_support::write_file;

// `count` date-ordered lines from 1/1 of `year` on, seven a day.
std::string dated_lines(const char* name, int count, int year) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 22);
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (i % 7 == 0) {
      line = name + std::to_string(1 + i / 7 % 28) + "/" + std::to_string(1 + i / 196 % 12) + "/" +
             std::to_string(year + i / 2352) + "\n";
    }
    text += line;
  }
  return text;
}

// Killed at many moments while it runs, the program leaves merge.txt as it was or
// as the complete new file, never a mix, and no other file beside it.
TEST(interruption, AKilledRunLeavesTheOldMergeOrTheCompleteNewOne) {
  test_support::scratch_folder folder;
  write_file(folder.file("associazione1.txt"), dated_lines("First     ", 2'000'000, 2009));
  write_file(folder.file("associazione2.txt"), dated_lines("Second    ", 2'000'000, 2009));
  const std::string merge = folder.file("merge.txt");
  const std::string old_merge = dated_lines("Old       ", 100'000, 2000);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(test_support::run_program(folder.path()).status, 0);
  const auto whole_run = std::chrono::steady_clock::now() - start;
  const std::string new_merge = read_file(merge);

  constexpr int moments = 16;
  int left_old = 0;
  for (int moment = 0; moment < moments; ++moment) {
    write_file(merge, old_merge);
    const int signal = moment % 2 == 0 ? SIGKILL : SIGTERM;
    test_support::running_program program(folder.path());
    std::this_thread::sleep_for(whole_run * (2 * moment + 1) / (2 * moments));
    ::kill(program.pid(), signal);
    const int status = program.wait().status;
    EXPECT_TRUE(status == killed_by + signal || status == 0) << status;
    const std::string merged = read_file(merge);
    EXPECT_TRUE(merged == old_merge || merged == new_merge)
        << "moment " << moment << ": " << merged.size() << " bytes";
    left_old += merged == old_merge ? 1 : 0;
    EXPECT_EQ(folder_names(folder.path()),
              (std::vector<std::string>{"associazione1.txt", "associazione2.txt", "merge.txt"}))
        << "moment " << moment;
  }
  EXPECT_GT(left_old, 0) << "no kill came while the merge ran";
}

}  // namespace
