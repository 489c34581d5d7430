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
    report_about("merge.txt", "is the same file as %s", "associazione1.txt");
    report_system_error("associazione1.txt", ENOENT);
    report_output_error(ENOSPC);
    warn("merge.txt", 7, "a warning about %d and %s", -7, "this");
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
            "associations: merge.txt:7: a warning about -7 and this\n"
            "associations: merge.txt: a warning without its line\n"
            "associations: an error is shown\n");
}

// A message longer than its room is cut, marked, and still one line; one that just
// fits is whole. The mark never leaves half a character of UTF-8.
TEST(diagnostics, CutsAMessageTooLongToHoldAndMarksIt) {
  const std::string name(6000, 'n');
  const auto cut =
      run_in_child([&] { report_about(name, "is the same file as %s", name.c_str()); });
  EXPECT_TRUE(cut.errors.starts_with("associations: " + name + ": is the same file as nnn"));
  EXPECT_TRUE(cut.errors.ends_with("n...\n")) << cut.errors.substr(cut.errors.size() - 20);
  EXPECT_EQ(cut.errors.size(), 8192u + 1);
  EXPECT_EQ(cut.errors.find('\n'), cut.errors.size() - 1);

  // A file name alone longer than the line is cut and marked too.
  const std::string long_name(9000, 'l');
  const auto cut_name = run_in_child([&] { report_about(long_name, "is a folder"); });
  EXPECT_TRUE(cut_name.errors.ends_with("l...\n"));
  EXPECT_EQ(cut_name.errors.size(), 8192u + 1);

  const std::string fits(8192 - std::string("associations: ").size(), 'f');
  const auto whole = run_in_child([&] { report("%s", fits.c_str()); });
  EXPECT_EQ(whole.errors, "associations: " + fits + "\n");

  // Two-byte characters ("\u00e8", "\u00e9"), the last one cut at its second byte:
  // the mark goes in place of the whole character, within the line's room.
  for (const char* accent : {"\xc3\xa8", "\xc3\xa9"}) {
    std::string accents;
    while (accents.size() < 8200) {
      accents += accent;
    }
    for (const std::size_t shift : {0, 1}) {
      const std::string text = std::string(shift, 'x') + accents;
      const auto marked = run_in_child([&] { report("%s", text.c_str()); });
      ASSERT_TRUE(marked.errors.ends_with("...\n"));
      const std::string before_mark = marked.errors.substr(0, marked.errors.size() - 4);
      EXPECT_TRUE(before_mark.ends_with(accent)) << shift;
      EXPECT_LE(marked.errors.size(), 8192u + 1) << shift;
      EXPECT_GE(marked.errors.size(), 8192u) << shift;
    }
  }
}

TEST(diagnostics, EndsWithTheStatusGiven) {
  const auto run =
      run_in_child([] { end_with_system_error("merge.txt", EACCES, exit_status::file_failure); });
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: merge.txt: Permission denied\n");
}

}  // namespace
