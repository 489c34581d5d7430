/*
 * Checks how a date-ordered file is loaded into a list of the associations dated strictly between
 * two bounds. Table cases write a small file, load it in this process and compare the list,
 * rendered as display lines, with the expected text, so content and order are checked together.
 * Separate tests cover ranges that hold no date, a long tail after the range under each way of
 * reading, and paths that fail, which are loaded in a child process because the failure ends it.
 */
#include "files/load_range.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

using test_support::run_in_child;
using test_support::write_file;

// The fields are day, month, year: the range runs from 1 February to 1 December 2009, and 5/2/2009
// falls inside it as 5 February.
constexpr date from{1, 2, 2009};
constexpr date to{1, 12, 2009};

struct range_case {
  const char* what;
  const char* file;
  const char* shown;  // the loaded list as display lines
};

// Failures name the case by its description rather than by its bytes.
void PrintTo(const range_case& c, std::ostream* out) {
  *out << c.what;
}

class load_range_test : public testing::TestWithParam<range_case> {
 protected:
  // Declared before the path, which is initialised from it.
  test_support::scratch_folder folder;
  const std::string path = folder.file("merge.txt");
};

TEST_P(load_range_test, LoadsTheDatesStrictlyInsideTheRangeLatestFirst) {
  write_file(path, GetParam().file);
  EXPECT_EQ(test_support::display_lines(
                test_support::list_items(load_associations_between(path.c_str(), from, to))),
            GetParam().shown);
}

// In the late first line case, A is past the range but skipped, B and C are loaded, and D ends the
// loading, so E is left out although its date is inside. With two late lines, B already ends it
// and C is never loaded.
INSTANTIATE_TEST_SUITE_P(
    Files, load_range_test,
    testing::Values(
        range_case{"empty file", "", ""},
        range_case{
            "bounds excluded, stop after the upper bound",
            "A         1/2/2009\nB         5/2/2009\nC         10/3/2009\nD         1/12/2009\n"
            "E         1/12/2009\nF         2/12/2009\nG         3/12/2009\n",
            "C          2009 3 10\nB          2009 2 5\n"},
        range_case{"equal dates: the later line first", "A         5/3/2009\nB         5/3/2009\n",
                   "B          2009 3 5\nA          2009 3 5\n"},
        range_case{
            "a late first line is only skipped",
            "A         9/9/2010\nB         5/3/2009\nC         6/3/2009\nD         9/9/2010\n"
            "E         7/3/2009\n",
            "C          2009 3 6\nB          2009 3 5\n"},
        range_case{"two late lines stop at once",
                   "A         9/9/2010\nB         9/9/2010\nC         5/3/2009\n", ""},
        range_case{"a malformed line ends loading",
                   "A         5/3/2009\nB         6 /3/2009\nC         7/3/2009\n",
                   "A          2009 3 5\n"}),
    test_support::named_by_what());

TEST(load_associations_between, AnEmptyRangeGivesTheEmptyList) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("merge.txt");
  write_file(path, "A         5/3/2009\nB         6/3/2009\n");
  EXPECT_EQ(load_associations_between(path.c_str(), to, from), empty_list());
  // Neighbouring days leave no date strictly between them, and both lines fall on a bound.
  EXPECT_EQ(load_associations_between(path.c_str(), {5, 3, 2009}, {6, 3, 2009}), empty_list());
}

// Loading stops at the first line after the range however much of the file is
// left: the file's reading stage, which may be waiting for room to hand over more
// lines, is told to stop rather than waited for.
TEST(load_associations_between, StopsAfterTheRangeWhateverIsLeftToRead) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("merge.txt");
  // B is late but not the first line, so it ends the loading at once.
  std::string lines = "A         5/3/2009\nB         1/1/2010\n";
  for (int i = 0; i < 100'000; ++i) {
    lines += "Late      2/1/2010\n";
  }
  write_file(path, lines);
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const test_support::thread_mode mode(way.use, way.turns);
    EXPECT_EQ(test_support::display_lines(
                  test_support::list_items(load_associations_between(path.c_str(), from, to))),
              "A          2009 3 5\n")
        << way.name;
    // Without this check the list could match even if the intended way of reading had not been
    // used.
    EXPECT_TRUE(mode.ran_as_said()) << way.name;
  }
}

TEST(load_associations_between, AFileThatCannotBeOpenedOrReadEndsWithMinusOne) {
  test_support::scratch_folder folder;
  // The second path is the folder itself, which exists but cannot be read as a file.
  for (const std::string& path : {folder.file("missing.txt"), folder.path().string()}) {
    const auto run = run_in_child([&] { load_associations_between(path.c_str(), from, to); });
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
