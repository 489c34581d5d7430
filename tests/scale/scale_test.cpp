// Runs at scale: merging two inputs of ten million lines each in constant memory,
// and loading, collapsing and copying a list of five million nodes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "files/load_range.hpp"
#include "files/merge.hpp"
#include "list/collapse.hpp"
#include "list/list_to_array.hpp"
#include "process/file_closing.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

// Writes `lines` date-ordered lines, `per_day` lines a day from 1/1/2009 on, with
// day numbers that run past the end of the month (no date is ever normalised).
void write_lines(const std::string& path, long lines, long per_day, const char* name) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  for (long i = 0; i < lines; ++i) {
    std::fprintf(file, "%-10s%ld/2/2009\n", name, 1 + i / per_day);
  }
  ASSERT_EQ(std::fclose(file), 0);
}

bool enough_disk(const std::filesystem::path& folder, std::uintmax_t bytes) {
  return std::filesystem::space(folder).available > bytes;
}

// Peak resident memory, in KiB, of a child process that merges the two inputs.
long merge_peak_kib(const test_support::scratch_folder& folder) {
  const std::string first = folder.file("a.txt");
  const std::string second = folder.file("b.txt");
  const std::string output = folder.file("merge.txt");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Threads for both inputs whatever the machine's load, so that every run
    // measured reads the same way.
    use_threads(thread_use::every_file);
    merge_association_files(first.c_str(), second.c_str(), output.c_str());
    // The old merge.txt may be closing on the helper, which the process waits for
    // as it ends.
    finish_file_closing();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return usage.ru_maxrss;
}

TEST(scale, MergesTenMillionLinesPerFileInConstantMemory) {
  test_support::scratch_folder folder;
  if (!enough_disk(folder.path(), std::uintmax_t{2} << 30)) {
    GTEST_SKIP() << "needs 2 GiB of free disk";
  }
  if (test_support::under_thread_sanitizer) {
    // Its runtime's own memory grows by about 2 MiB with ten times the lines,
    // where the peaks of the other builds stay within a few hundred KiB.
    GTEST_SKIP() << "ThreadSanitizer's runtime grows its own memory with the lines";
  }
  long peaks[2] = {};
  long sizes[2] = {1'000'000, 10'000'000};
  for (int run = 0; run < 2; ++run) {
    write_lines(folder.file("a.txt"), sizes[run], 1000, "First");
    write_lines(folder.file("b.txt"), sizes[run], 700, "Second");
    peaks[run] = merge_peak_kib(folder);
    EXPECT_EQ(std::filesystem::file_size(folder.file("merge.txt")),
              std::filesystem::file_size(folder.file("a.txt")) +
                  std::filesystem::file_size(folder.file("b.txt")));
  }
  // Ten times the lines take no more memory: nothing grows with the files.
  EXPECT_LT(peaks[1] - peaks[0], 2 * 1024) << "KiB: " << peaks[0] << " then " << peaks[1];
}

TEST(scale, LoadsCollapsesAndCopiesFiveMillionNodes) {
  test_support::scratch_folder folder;
  if (!enough_disk(folder.path(), std::uintmax_t{1} << 30)) {
    GTEST_SKIP() << "needs 1 GiB of free disk";
  }
  constexpr long lines = 5'000'000;
  const std::string path = folder.file("merge.txt");
  write_lines(path, lines, 5, "Inside");
  const association_list list = load_associations_between(path.c_str(), {1, 1, 2009}, {1, 3, 2009});
  const association_list collapsed = collapse_same_date_runs(list);
  std::int32_t count = 0;
  const association* array = list_to_array(collapsed, count);
  ASSERT_EQ(count, lines / 5);
  // Latest first: the collapsed list keeps one line a day, from the last day down.
  for (std::int32_t i = 0; i < count; ++i) {
    if (array[i].date.day != count - i) {
      FAIL() << "element " << i << " has day " << array[i].date.day;
    }
  }
  std::int32_t loaded = 0;
  list_to_array(list, loaded);
  EXPECT_EQ(loaded, lines);
}

}  // namespace
