// Runs of the built program killed at many moments while it merges two inputs of
// two million lines each.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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
// as the complete new file, never a mix, and no other file beside it but, where a
// SIGKILL lands inside the commit, the hidden file with the other whole. Each kill
// lands while the run runs: a run that ended first is tried again, killed sooner.
class interruption : public testing::Test {
 protected:
  void SetUp() override {
    write_file(folder.file("associazione1.txt"), dated_lines("First     ", 2'000'000, 2009));
    write_file(folder.file("associazione2.txt"), dated_lines("Second    ", 2'000'000, 2009));
    ASSERT_EQ(test_support::run_program(folder.path()).status, 0);
    new_merge = read_file(merge);
  }

  test_support::scratch_folder folder;
  const std::string merge = folder.file("merge.txt");
  const std::string old_merge = dated_lines("Old       ", 100'000, 2000);
  const std::vector<std::string> run_files = {"associazione1.txt", "associazione2.txt",
                                              "merge.txt"};
  std::string new_merge;
};

TEST_F(interruption, AKilledRunLeavesTheOldMergeOrTheCompleteNewOne) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(test_support::run_program(folder.path()).status, 0);
  const auto whole_run = std::chrono::steady_clock::now() - start;

  constexpr int moments = 16;
  int left_old = 0;
  for (int moment = 0; moment < moments; ++moment) {
    const int signal = moment % 2 == 0 ? SIGKILL : SIGTERM;
    auto delay = whole_run * (2 * moment + 1) / (2 * moments);
    int status = 0;
    for (int attempt = 0; attempt < 16 && status != killed_by + signal; ++attempt) {
      write_file(merge, old_merge);
      test_support::running_program program(folder.path());
      std::this_thread::sleep_for(delay);
      ::kill(program.pid(), signal);
      status = program.wait().status;
      EXPECT_TRUE(status == killed_by + signal || status == 0) << status;
      delay = delay * 3 / 4;  // the run ended before its kill: sooner
    }
    EXPECT_EQ(status, killed_by + signal) << "moment " << moment << ": no kill while it ran";
    const std::string merged = read_file(merge);
    EXPECT_TRUE(merged == old_merge || merged == new_merge)
        << "moment " << moment << ": " << merged.size() << " bytes";
    left_old += merged == old_merge ? 1 : 0;
    std::vector<std::string> left = folder_names(folder.path());
    // A SIGKILL, which nothing holds back, may land inside the commit, between the
    // hidden name and the old file's removal: the hidden file then holds the other
    // contents whole, as AKillInsideTheCommitLeavesTheOldMergeOrTheCompleteNewOne
    // shows step by step. It is taken away, so that the next moment starts clean.
    if (signal == SIGKILL && left.size() == run_files.size() + 1 &&
        left[0].starts_with(".merge.txt.associations-")) {
      EXPECT_EQ(read_file(folder.file(left[0])), merged == old_merge ? new_merge : old_merge)
          << "moment " << moment;
      std::filesystem::remove(folder.file(left[0]));
      left.erase(left.begin());
    }
    EXPECT_EQ(left, run_files) << "moment " << moment;
  }
  EXPECT_GT(left_old, 0) << "no kill came while the merge ran";
}

// Kills that land inside the commit, between the new contents' hidden name and
// the old file's removal: the run is stopped there (a SIGSTOP raised right after
// the step), killed, and let go on. SIGTERM is held back until the commit is
// done, and ends the run with the new merge.txt alone; SIGKILL, which nothing
// holds back, leaves merge.txt old or new and at most the hidden file, which
// holds the other whole.
TEST_F(interruption, AKillInsideTheCommitLeavesTheOldMergeOrTheCompleteNewOne) {
  const struct {
    const char* temporary;  // an entry that chooses the kind of temporary
    const char* step;       // the call after which the run stops
  } steps[] = {
      {"", "linkat"},                              // the unnamed temporary named
      {"", "renameat2"},                           // exchanged with the old file
      {"ASSOCIATIONS_NO_TMPFILE=1", "renameat2"},  // a named one exchanged
  };
  for (const auto& step : steps) {
    for (const int signal : {SIGTERM, SIGKILL}) {
      SCOPED_TRACE(std::string(step.temporary) + " " + step.step + " " + std::to_string(signal));
      write_file(merge, old_merge);
      test_support::program_options options;
      std::string raise_after = "ASSOCIATIONS_RAISE_AFTER=";
      raise_after.append(step.step).append("=").append(std::to_string(SIGSTOP));
      options.environment = {"LD_PRELOAD=" ASSOCIATIONS_FAULT_INJECTION, raise_after};
      if (*step.temporary != '\0') {
        options.environment.push_back(step.temporary);
      }
      test_support::running_program program(folder.path(), options);
      int stopped = 0;
      ASSERT_EQ(::waitpid(program.pid(), &stopped, WUNTRACED), program.pid());
      ASSERT_TRUE(WIFSTOPPED(stopped)) << "the run did not stop inside the commit";
      ASSERT_EQ(folder_names(folder.path()).size(), run_files.size() + 1) << "no hidden name";
      ::kill(program.pid(), signal);
      ::kill(program.pid(), SIGCONT);
      EXPECT_EQ(program.wait().status, killed_by + signal);
      const std::string merged = read_file(merge);
      const std::vector<std::string> left = folder_names(folder.path());
      if (signal == SIGTERM) {
        EXPECT_EQ(merged, new_merge);
        EXPECT_EQ(left, run_files);
        continue;
      }
      EXPECT_TRUE(merged == old_merge || merged == new_merge) << merged.size() << " bytes";
      ASSERT_EQ(left.size(), run_files.size() + 1);
      const std::string& hidden = left[0];
      EXPECT_TRUE(hidden.starts_with(".merge.txt.associations-")) << hidden;
      EXPECT_EQ(read_file(folder.file(hidden)), merged == old_merge ? new_merge : old_merge);
      std::filesystem::remove(folder.file(hidden));
    }
  }
}

}  // namespace
