// End-to-end runs of the built program in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {

using test_support::program_options;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

const std::string block_one =
    "Test Esercizio 1\n"
    "comparazione e1, e2 1\n"
    "comparazione e2, e1 -1\n"
    "comparazione e1, e1 0\n";

const std::string banner_two = "\n\nTest Esercizio 2\n";
const std::string banner_three = "\n\nTest Esercizio 3\n";
const std::string banner_four = "\n\nTest Esercizio 4\n";
const std::string banner_five = "\n\nTest Esercizio 5\n";

// The whole output of a complete run: the loaded list, then the collapsed one twice.
std::string complete_output(const std::string& loaded, const std::string& collapsed) {
  return block_one + banner_two + banner_three + loaded + banner_four + collapsed + banner_five +
         collapsed;
}

class program_test : public testing::Test {
 protected:
  void inputs(const std::string& first, const std::string& second) {
    write_file(folder.file("associazione1.txt"), first);
    write_file(folder.file("associazione2.txt"), second);
  }
  std::string merged() const { return read_file(folder.file("merge.txt")); }
  bool merge_exists() const { return std::filesystem::exists(folder.file("merge.txt")); }

  test_support::scratch_folder folder;
};

TEST_F(program_test, RunsAllFiveExercisesOnTheSampleInputs) {
  for (const char* name : {"associazione1.txt", "associazione2.txt"}) {
    std::filesystem::copy_file(std::filesystem::path(ASSOCIATIONS_EXAMPLES) / name,
                               folder.path() / name);
  }
  const std::string collapsed =
      "Olga       2009 11 30\nFabio      2009 9 20\nMarta      2009 6 5\n"
      "Carla      2009 3 10\nLuca       2009 2 2\n";
  const std::string expected = complete_output(
      "Olga       2009 11 30\nFabio      2009 9 20\nElena      2009 6 5\nNadia      2009 6 5\n"
      "Marta      2009 6 5\nDario      2009 3 10\nCarla      2009 3 10\nLuca       2009 2 2\n",
      collapsed);
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(merged(),
            "Anna      15/1/2009\nBruno     1/2/2009\nLuca      2/2/2009\nCarla     10/3/2009\n"
            "Dario     10/3/2009\nMarta     5/6/2009\nNadia     5/6/2009\nElena     5/6/2009\n"
            "Fabio     20/9/2009\nOlga      30/11/2009\nGiulia    1/12/2009\nPaolo     2/12/2009\n"
            "Ivo       3/1/2010\n");
  EXPECT_EQ(run.errors, "");

  program_options quiet;
  quiet.arguments = {"--quiet"};
  const auto with_quiet = run_program(folder.path(), quiet);
  EXPECT_EQ(with_quiet.status, 0);
  EXPECT_EQ(with_quiet.output, expected);
}

TEST_F(program_test, EmptyInputsPrintTheBannersAlone) {
  inputs("", "");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, complete_output("", ""));
  EXPECT_TRUE(merge_exists());
  EXPECT_EQ(merged(), "");
}

TEST_F(program_test, MalformedAndOutOfOrderLinesFollowTheReadingRules) {
  inputs("Late      9/9/2009\nEarly     3/3/2009\nBad       4 /4/2009\nLost      5/5/2009\n",
         "Mid       5/5/2009\n Blank    6/6/2009\n");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(merged(), "Mid       5/5/2009\nLate      9/9/2009\nEarly     3/3/2009\n");
  const std::string list = "Early      2009 3 3\nLate       2009 9 9\nMid        2009 5 5\n";
  EXPECT_EQ(run.output, complete_output(list, list));
}

TEST_F(program_test, AMissingInputEndsAfterTheSecondBannerAndLeavesMergeUntouched) {
  const auto missing_first = [&] {
    write_file(folder.file("associazione2.txt"), "Two       5/5/2009\n");
  };
  const auto missing_second = [&] {
    std::filesystem::remove(folder.file("associazione2.txt"));
    write_file(folder.file("associazione1.txt"), "One       5/5/2009\n");
  };
  for (int step = 0; step < 2; ++step) {
    step == 0 ? missing_first() : missing_second();
    const auto run = run_program(folder.path());
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, block_one + banner_two);
    EXPECT_FALSE(merge_exists());
  }
  write_file(folder.file("merge.txt"), "Old       1/1/2000\n");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(merged(), "Old       1/1/2000\n");
}

TEST_F(program_test, AMergeFileThatCannotBeOpenedEndsWithMinusOne) {
  inputs("One       5/5/2009\n", "Two       5/5/2009\n");
  std::filesystem::create_directory(folder.file("merge.txt"));
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.output, block_one + banner_two);
  EXPECT_TRUE(std::filesystem::is_directory(folder.file("merge.txt")));
}

TEST_F(program_test, NumbersOutsideThirtyTwoBitsAreClamped) {
  inputs("Big       99999999999/5/2009\n", "");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(merged(), "Big       2147483647/5/2009\n");
  const std::string line = "Big        2009 5 2147483647\n";
  EXPECT_EQ(run.output, complete_output(line, line));
}

TEST_F(program_test, AFullDiskForMergeEndsWithMinusOne) {
  inputs("One       5/5/2009\n", "Two       5/5/2009\n");
  std::filesystem::create_symlink("/dev/full", folder.file("merge.txt"));
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.output, block_one + banner_two);
}

TEST_F(program_test, StandardOutputThatCannotBeWrittenEndsWithMinusOne) {
  inputs("One       5/5/2009\n", "Two       5/5/2009\n");
  program_options options;
  options.output_path = "/dev/full";
  const auto run = run_program(folder.path(), options);
  EXPECT_EQ(run.status, -1);
}

// With more to print than one block, the failure shows while the run goes on.
TEST_F(program_test, StandardOutputThatFailsMidRunEndsWithMinusOne) {
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    lines += "Inside    5/5/2009\n";
  }
  inputs(lines, "");
  program_options options;
  options.output_path = "/dev/full";
  EXPECT_EQ(run_program(folder.path(), options).status, -1);
}

TEST_F(program_test, AnInputThatCannotBeReadEndsWithMinusOne) {
  write_file(folder.file("associazione2.txt"), "Two       5/5/2009\n");
  std::filesystem::create_directory(folder.file("associazione1.txt"));
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.output, block_one + banner_two);
}

TEST_F(program_test, ExhaustedMemoryEndsWithMinusThreeKeepingWhatWasPrinted) {
  if (test_support::under_address_sanitizer) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
  }
  std::string lines;
  for (int i = 0; i < 2'000'000; ++i) {
    lines += "Inside    5/5/2009\n";
  }
  inputs(lines, "");
  program_options options;
  options.address_space_limit = rlim_t{48} << 20;
  const auto run = run_program(folder.path(), options);
  EXPECT_EQ(run.status, -3);
  EXPECT_EQ(run.output, block_one + banner_two + banner_three);
}

}  // namespace
