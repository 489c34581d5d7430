// The command line of the built program: --help, --version, --quiet, and what it
// does with anything else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/command_line.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

using test_support::folder_names;
using test_support::program_options;
using test_support::run_program;

using names = std::vector<std::string>;

program_options with_arguments(std::vector<std::string> arguments) {
  program_options options;
  options.arguments = std::move(arguments);
  return options;
}

// Neither --help nor --version reads or writes a file, whatever else follows; a
// unique prefix of a long option stands for it.
TEST(command_line, HelpAndVersionPrintOnStandardOutputAndTouchNoFile) {
  test_support::scratch_folder folder;
  for (const auto& arguments :
       {names{"--help"}, names{"--help", "--version"}, names{"-q", "--help"},
        names{"--help", "extra"}, names{"--hel"}, names{"--h"}, names{"--qu", "--he"}}) {
    const auto run = run_program(folder.path(), with_arguments(arguments));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.starts_with("Usage: associations [OPTION]...\n")) << run.output;
    EXPECT_EQ(test_support::options_named(run.output),
              (names{"-q --quiet", "--help", "--version"}));
    EXPECT_EQ(test_support::help_layout_faults(run.output), names{});
    EXPECT_NE(run.output.find("Exit status:"), std::string::npos);
    EXPECT_EQ(run.errors, "");
  }
  for (const auto& arguments : {names{"--version", "--help"}, names{"--vers"}}) {
    const auto version = run_program(folder.path(), with_arguments(arguments));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.errors, "");
    // The GNU form: name and version, then copyright, licence and the warranty.
    EXPECT_TRUE(version.output.starts_with("associations " ASSOCIATIONS_VERSION "\nCopyright (C) "))
        << version.output;
    for (const char* words : {"The associations authors", "License: MIT", "NO WARRANTY"}) {
      EXPECT_NE(version.output.find(words), std::string::npos) << words;
    }
  }
  EXPECT_EQ(folder_names(folder.path()), names{});
}

TEST(command_line, HelpOrVersionThatCannotBeWrittenEndsWithMinusOne) {
  test_support::scratch_folder folder;
  for (const char* option : {"--help", "--version"}) {
    program_options options = with_arguments({option});
    options.output_path = "/dev/full";
    const auto run = run_program(folder.path(), options);
    EXPECT_EQ(run.status, -1) << option;
    EXPECT_EQ(run.errors,
              "associations: write error on standard output: No space left on device\n");
  }
}

// The texts of --help and --version are formatted in memory each gives back: runs
// of both after the first, in the same process, leave the heap as they found it
// (the first makes standard output's block, which stays).
TEST(command_line, HelpAndVersionGiveBackTheMemoryOfTheirTexts) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' heaps keep no account mallinfo2() can read";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Under C, as the program's runs are; each run_command() would otherwise load
    // another locale for its messages.
    ::setenv("LC_ALL", "C", 1);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0 || ::dup2(nowhere, 1) < 0) {
      ::_exit(1);
    }
    char program[] = "associations";
    char help[] = "--help";
    char version[] = "--version";
    char* help_arguments[] = {program, help, nullptr};
    char* version_arguments[] = {program, version, nullptr};
    const bool first =
        run_command(2, help_arguments) == 0 && run_command(2, version_arguments) == 0;
    const std::size_t before = test_support::heap_in_use();
    const bool again =
        run_command(2, help_arguments) == 0 && run_command(2, version_arguments) == 0;
    ::_exit(!first || !again ? 2 : test_support::heap_in_use() == before ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a run failed; 3: the heap grew";
}

struct usage_case {
  std::vector<std::string> arguments;
  std::string message;
};

// Failures name the case by its arguments rather than by its bytes.
void PrintTo(const usage_case& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) {
    *out << argument << ' ';
  }
}

class command_line_usage : public testing::TestWithParam<usage_case> {};

// An unknown option or any operand is one line of error and a hint, exit 2, and
// nothing read or written.
TEST_P(command_line_usage, EndsWithTwoBeforeTouchingAFile) {
  test_support::scratch_folder folder;
  const auto run = run_program(folder.path(), with_arguments(GetParam().arguments));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "associations: " + GetParam().message +
                            "\nTry 'associations --help' for more information.\n");
  EXPECT_EQ(folder_names(folder.path()), names{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, command_line_usage,
    testing::Values(usage_case{{"-x"}, "invalid option -- 'x'"},
                    usage_case{{"-qx"}, "invalid option -- 'x'"},
                    usage_case{{"-xq"}, "invalid option -- 'x'"},
                    // A byte that is no letter, whatever the sign of char.
                    usage_case{{"-\xff"}, "invalid option -- '\xff'"},
                    usage_case{{"--bogus"}, "unrecognized option '--bogus'"},
                    usage_case{{"--bogus=3"}, "unrecognized option '--bogus=3'"},
                    usage_case{{"merge.txt", "--bogus"}, "unrecognized option '--bogus'"},
                    usage_case{{"--quiet=yes"}, "option '--quiet' doesn't allow an argument"},
                    usage_case{{"--qu=yes"}, "option '--quiet' doesn't allow an argument"},
                    usage_case{{"--help=x"}, "option '--help' doesn't allow an argument"},
                    usage_case{{"--vers="}, "option '--version' doesn't allow an argument"},
                    usage_case{{"--quieter"}, "unrecognized option '--quieter'"},
                    usage_case{{"merge.txt"}, "extra operand 'merge.txt'"},
                    usage_case{{"merge.txt", "-q"}, "extra operand 'merge.txt'"},
                    usage_case{{"-"}, "extra operand '-'"},
                    usage_case{{"-q", "--", "--help"}, "extra operand '--help'"},
                    usage_case{{"--bogus", "--help"}, "unrecognized option '--bogus'"}),
    [](const testing::TestParamInfo<usage_case>& info) {
      std::string arguments;
      for (const std::string& argument : info.param.arguments) {
        arguments += "_" + argument;
      }
      return test_support::test_name(arguments, info.index);
    });

// An operand of any length is shown whole, or cut with a mark when it passes the
// room of a message line: never any byte the program did not mean to write.
TEST(command_line, ShowsALongOperandWholeOrCutWithAMark) {
  test_support::scratch_folder folder;
  const std::string hint = "Try 'associations --help' for more information.\n";
  const std::string long_operand(700, 'y');
  const auto whole = run_program(folder.path(), with_arguments({long_operand}));
  EXPECT_EQ(whole.status, 2);
  EXPECT_EQ(whole.errors, "associations: extra operand '" + long_operand + "'\n" + hint);

  const std::string huge_operand(100'000, 'y');
  const auto cut = run_program(folder.path(), with_arguments({huge_operand}));
  EXPECT_EQ(cut.status, 2);
  ASSERT_TRUE(cut.errors.ends_with(hint));
  const std::string line = cut.errors.substr(0, cut.errors.size() - hint.size());
  EXPECT_EQ(line,
            "associations: extra operand '" +
                std::string(8192 - std::string("associations: extra operand '...").size(), 'y') +
                "...\n");
  EXPECT_EQ(folder_names(folder.path()), names{});
}

// -q, --quiet and "--" alone run the exercises as no argument does.
TEST(command_line, QuietAndTheEndOfOptionsRunTheExercises) {
  test_support::scratch_folder folder;
  test_support::write_file(folder.file("associazione1.txt"), "One       5/5/2009\nBad\n");
  test_support::write_file(folder.file("associazione2.txt"), "");
  const auto plain = run_program(folder.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.errors, "");
  for (const auto& arguments : {names{"-q"}, names{"--quiet"}, names{"-qq", "--"}}) {
    const auto run = run_program(folder.path(), with_arguments(arguments));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, plain.output);
    EXPECT_EQ(run.errors, "");
  }
  const auto ended = run_program(folder.path(), with_arguments({"--"}));
  EXPECT_EQ(ended.output, plain.output);
  EXPECT_EQ(ended.errors, plain.errors);
}

// ASSOCIATIONS_THREADS picks how files are read: "1" one thread for all, "all" a
// thread for every file, anything else (or nothing) threads for large files. Run
// by a child of this process on empty inputs, so that the choice can be read back
// whatever the machine's load: a large file gets its thread only where a
// processor is idle, so a run's thread count could not tell "1" from the default.
TEST(command_line, TheThreadsSettingChoosesHowFilesAreRead) {
  struct setting {
    std::optional<std::string> value;
    thread_use expected;
  };
  // Each test runs in a process of its own: nothing has chosen yet.
#ifdef ASSOCIATIONS_STDIO_TEXT
  EXPECT_EQ(threads_used(), thread_use::none) << "the build through the C library";
#else
  EXPECT_EQ(threads_used(), thread_use::large_files) << "the default";
#endif
  test_support::scratch_folder folder;
  test_support::write_file(folder.file("associazione1.txt"), "");
  test_support::write_file(folder.file("associazione2.txt"), "");
  for (const setting& each :
       {setting{"1", thread_use::none}, setting{"all", thread_use::every_file},
        setting{std::nullopt, thread_use::large_files}, setting{"2", thread_use::large_files}}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (each.value) {
        ::setenv("ASSOCIATIONS_THREADS", each.value->c_str(), 1);
      } else {
        ::unsetenv("ASSOCIATIONS_THREADS");
      }
      use_threads(thread_use::large_files);
      const int nowhere = ::open("/dev/null", O_WRONLY);
      if (::chdir(folder.path().c_str()) != 0 || nowhere < 0 || ::dup2(nowhere, 1) < 0) {
        ::_exit(1);
      }
      char program[] = "associations";
      char* argv[] = {program, nullptr};
      const int status = run_command(1, argv);
      ::_exit(status == 0 ? 10 + static_cast<int>(threads_used()) : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(each.expected))
        << each.value.value_or("(not set)");
  }
}

}  // namespace
