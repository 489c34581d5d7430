#include "process/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_support.hpp"

namespace {

using test_support::run_in_child;

TEST(diagnostics, PrintsOneLineForEachKindOfMessage) {
  const auto run = run_in_child([] {
    report("out of memory");
    report("merge.txt", "is the same file as ", "associazione1.txt");
    report_system_error("associazione1.txt", ENOENT);
    report_output_error(ENOSPC);
    warn("merge.txt", 7, "a warning");
    warn("merge.txt", 0, "a warning without its line");
    show_warnings(false);
    warn("merge.txt", 8, "not shown");
    report("an error is shown");
  });
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors,
            "associations: out of memory\n"
            "associations: merge.txt: is the same file as associazione1.txt\n"
            "associations: associazione1.txt: No such file or directory\n"
            "associations: write error on standard output: No space left on device\n"
            "associations: merge.txt:7: a warning\n"
            "associations: merge.txt: a warning without its line\n"
            "associations: an error is shown\n");
}

// A message longer than its buffer is cut, and still one line.
TEST(diagnostics, CutsAMessageTooLongToHold) {
  const std::string name(6000, 'n');
  const auto run = run_in_child([&] { report(name, "is the same file as ", name); });
  EXPECT_TRUE(run.errors.starts_with("associations: " + name + ": is the same file as nnn"));
  EXPECT_TRUE(run.errors.ends_with("n\n"));
  EXPECT_LT(run.errors.size(), 2 * name.size());
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1);
}

TEST(diagnostics, EndsWithTheStatusGiven) {
  const auto run =
      run_in_child([] { end_with_system_error("merge.txt", EACCES, exit_status::file_failure); });
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: merge.txt: Permission denied\n");
}

}  // namespace
