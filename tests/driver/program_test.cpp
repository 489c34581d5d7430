// End-to-end runs of the built program in a scratch folder.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline_model.hpp"
#include "test_support.hpp"

namespace {

using test_support::program_options;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

using test_support::exercise_five_heading;
using test_support::exercise_four_heading;
using test_support::exercise_one_output;
using test_support::exercise_three_heading;
using test_support::exercise_two_heading;

// The whole output of a complete run: the loaded list, then the collapsed one twice
// (once as a list, once as the array).
std::string complete_output(const std::string& loaded, const std::string& collapsed) {
  return test_support::complete_output(loaded, collapsed, collapsed);
}

class program_test : public testing::Test {
 protected:
  // Creates both files even for empty text: an empty input is a valid run, whereas a missing one
  // ends the run with -1.
  void inputs(const std::string& first, const std::string& second) {
    write_file(folder.file("associazione1.txt"), first);
    write_file(folder.file("associazione2.txt"), second);
  }
  std::string merged() const { return read_file(folder.file("merge.txt")); }
  bool merge_exists() const { return std::filesystem::exists(folder.file("merge.txt")); }

  // Runs within one test share this folder, so a second run starts with the merge.txt the first
  // one left.
  test_support::scratch_folder folder;
};

TEST_F(program_test, RunsAllFiveExercisesOnTheSampleInputs) {
  for (const char* name : {"associazione1.txt", "associazione2.txt"}) {
    std::filesystem::copy_file(std::filesystem::path(ASSOCIATIONS_EXAMPLES) / name,
                               folder.path() / name);
  }
  // One record stays for each date, the last of its neighbours in the loaded list: of Elena, Nadia
  // and Marta, all 2009 6 5, Marta remains, and of Dario and Carla, Carla.
  const std::string collapsed =
      "Olga       2009 11 30\nFabio      2009 9 20\nMarta      2009 6 5\n"
      "Carla      2009 3 10\nLuca       2009 2 2\n";
  // The loaded list is merge.txt backwards, limited to the date range: Anna and Bruno fall before
  // it, Giulia, Paolo and Ivo after it.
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

  // The sample files cause no warnings, so the option must leave the output exactly as it was.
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
  // Checked apart from the content: merging nothing must still produce a file, which an empty text
  // alone might not prove.
  EXPECT_TRUE(merge_exists());
  EXPECT_EQ(merged(), "");
}

TEST_F(program_test, MalformedAndOutOfOrderLinesFollowTheReadingRules) {
  // The blank before the slash in "4 /4/2009" ends the reading of the first file, so the
  // well-formed "Lost" line after it is dropped too. The second file ends at the line that starts
  // with a blank.
  inputs("Late      9/9/2009\nEarly     3/3/2009\nBad       4 /4/2009\nLost      5/5/2009\n",
         "Mid       5/5/2009\n Blank    6/6/2009\n");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  // Merging compares only the current line of each file and never sorts: Mid goes before Late, and
  // Early, though older, stays behind Late.
  EXPECT_EQ(merged(), "Mid       5/5/2009\nLate      9/9/2009\nEarly     3/3/2009\n");
  // Loading reverses the merge without sorting by date. No two neighbours share a date, so the
  // collapsed list is the same.
  const std::string list = "Early      2009 3 3\nLate       2009 9 9\nMid        2009 5 5\n";
  EXPECT_EQ(run.output, complete_output(list, list));
}

// The range's bounds are 1/2/2009 and 1/12/2009 themselves: day 0 of December and
// the 2nd of February lie inside it, the bounds and the 2nd of December outside.
TEST_F(program_test, TheRangeLiesStrictlyBetweenItsBounds) {
  // All records come from one file in date order, so the merge cannot influence which of them
  // reach the list.
  inputs(
      "A         1/2/2009\nB         2/2/2009\nC         0/12/2009\nD         1/12/2009\n"
      "E         2/12/2009\n",
      "");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  const std::string list = "C          2009 12 0\nB          2009 2 2\n";
  EXPECT_EQ(run.output, complete_output(list, list));
}

TEST_F(program_test, NumbersOutsideThirtyTwoBitsAreClamped) {
  inputs("Big       99999999999/5/2009\n", "");
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  // The merge holds the clamped number, not the digits of the input line.
  EXPECT_EQ(merged(), "Big       2147483647/5/2009\n");
  // The huge day does not push the record out of the range, because month 5 already places it
  // between February and December.
  const std::string line = "Big        2009 5 2147483647\n";
  EXPECT_EQ(run.output, complete_output(line, line));
}

// Warnings name each file and the line of the first record of each kind; they
// change nothing else, and --quiet silences them.
TEST_F(program_test, WarnsAboutLinesLeftOutOrOutOfOrder) {
  inputs("Late      9/9/2009\nEarly     3/3/2009\nBad       4 /4/2009\nLost      5/5/2009\n",
         "Mid       5/5/2009\n Blank    6/6/2009\n");
  const auto run = run_program(folder.path());
  const std::string order =
      ": dated earlier than the line before it: the file is not in date order\n";
  const std::string left_out =
      ": not a whole line of a ten-character name and day/month/year; the rest of the file is "
      "left out\n";
  // In the order the lines are read: the merge reads the second file's second line
  // once it has written its first.
  EXPECT_EQ(run.errors, "associations: associazione2.txt:2" + left_out +
                            "associations: associazione1.txt:2" + order +
                            "associations: associazione1.txt:3" + left_out +
                            "associations: merge.txt:3" + order);
  program_options quiet;
  quiet.arguments = {"-q"};
  const auto quiet_run = run_program(folder.path(), quiet);
  EXPECT_EQ(quiet_run.errors, "");
  EXPECT_EQ(quiet_run.status, run.status);
  EXPECT_EQ(quiet_run.output, run.output);
}

// With standard input, output and error closed, as a careless daemon starts it, no
// file the run opens takes their numbers: merge.txt holds data lines only, and
// writing standard output fails as on a closed descriptor.
TEST_F(program_test, ClosedStandardDescriptorsKeepMessagesOutOfMerge) {
  // Out-of-order lines are chosen so that the run has warnings to write; if merge.txt had been
  // opened as descriptor 2, they would end up among its data.
  inputs("Late      9/9/2009\nEarly     3/3/2009\n", "Mid       5/5/2009\n");
  const std::string expected = "Mid       5/5/2009\nLate      9/9/2009\nEarly     3/3/2009\n";
  program_options closed;
  closed.closed_descriptors = {STDIN_FILENO, STDERR_FILENO};
  const auto run = run_program(folder.path(), closed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(merged(), expected);

  // The status is now -1 because standard output cannot be written, and the message saying so is
  // lost with standard error.
  closed.closed_descriptors = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const auto all_closed = run_program(folder.path(), closed);
  EXPECT_EQ(all_closed.status, -1);
  EXPECT_EQ(all_closed.output, "");
  EXPECT_EQ(all_closed.errors, "");
  EXPECT_EQ(merged(), expected);

  // With standard error open, the write error appears after both order warnings, so the merge and
  // the loading have gone ahead by then.
  closed.closed_descriptors = {STDOUT_FILENO};
  EXPECT_EQ(run_program(folder.path(), closed).errors,
            "associations: associazione1.txt:2: dated earlier than the line before it: the file "
            "is not in date order\nassociations: merge.txt:3: dated earlier than the line before "
            "it: the file is not in date order\nassociations: write error on standard output: "
            "Bad file descriptor\n");
}

// Devices are no files whose data a run can lose: /dev/null may be an input and
// merge.txt at once.
TEST_F(program_test, DevicesMayBeBothInputAndMerge) {
  // The second input does hold a record, but it is merged into /dev/null and reading that back
  // gives nothing, hence the empty lists.
  write_file(folder.file("associazione2.txt"), "Two       5/5/2009\n");
  std::filesystem::create_symlink("/dev/null", folder.file("associazione1.txt"));
  std::filesystem::create_symlink("/dev/null", folder.file("merge.txt"));
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, complete_output("", ""));
  // Replacing the link's target by renaming a new file over it would turn the device into a
  // regular file.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A run that ends early says why in one line, keeps what it printed, and leaves
// "merge.txt" as it was unless the merge completed, with no other file beside it;
// in every thread setting, with no thread left running as it ends (which the
// ThreadSanitizer build reports, and ends with its own status).
struct early_end_case {
  // Also becomes the test's name through test_name(), so two cases must not share a description.
  std::string what;
  // Receives an empty folder and creates whatever the case needs; an input it does not write is a
  // missing input.
  std::function<void(const test_support::scratch_folder&)> make;
  std::string output_path;  // where standard output goes; captured when empty
  int status;
  std::string printed;  // when standard output is captured
  // The whole of standard error, so one extra warning fails the case.
  std::string message;
  std::optional<std::string> merge_after;  // none: no regular file merge.txt
};

// Failures name the case by its description rather than by its bytes.
void PrintTo(const early_end_case& c, std::ostream* out) {
  *out << c.what;
}

class program_early_end : public testing::TestWithParam<early_end_case> {};

TEST_P(program_early_end, SaysWhyAndLeavesMergeAsItWas) {
  const early_end_case& c = GetParam();
  test_support::scratch_folder counts;
  for (const char* setting : {"", "ASSOCIATIONS_THREADS=1", "ASSOCIATIONS_THREADS=all"}) {
    test_support::scratch_folder folder;
    c.make(folder);
    const std::vector<std::string> names_before = test_support::folder_names(folder.path());
    program_options options;
    options.output_path = c.output_path;
    // The fault library counts the threads left neither joined nor detached.
    options.environment = {std::string("LD_PRELOAD=") + ASSOCIATIONS_FAULT_INJECTION,
                           "ASSOCIATIONS_COUNT_UNJOINED=" + counts.file("unjoined")};
    if (*setting != '\0') {
      options.environment.emplace_back(setting);
    }
    const auto run = run_program(folder.path(), options);
    EXPECT_EQ(read_file(counts.file("unjoined")), "0\n") << setting;
    EXPECT_EQ(run.status, c.status) << setting;
    EXPECT_EQ(run.output, c.printed) << setting;
    EXPECT_EQ(run.errors, c.message) << setting;
    const std::string merge = folder.file("merge.txt");
    if (c.merge_after) {
      EXPECT_EQ(read_file(merge), *c.merge_after) << setting;
    } else {
      EXPECT_FALSE(std::filesystem::is_regular_file(merge)) << setting;
    }
    std::vector<std::string> names_after = test_support::folder_names(folder.path());
    if (names_before.size() == 2 && names_after.size() == 3) {  // a merge.txt made whole
      std::erase(names_after, "merge.txt");
    }
    EXPECT_EQ(names_after, names_before) << setting;
  }
}

// A record found in no input, so finding it afterwards proves that merge.txt was not touched.
const std::string old_merge = "Old       1/1/2000\n";

void write_inputs(const test_support::scratch_folder& folder, const std::string& first,
                  const std::string& second) {
  write_file(folder.file("associazione1.txt"), first);
  write_file(folder.file("associazione2.txt"), second);
}

std::string many_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    // The date lies inside the range, so every line reaches the loaded list. A line takes 19
    // bytes: 20000 of them make 380000.
    lines += "Inside    5/5/2009\n";
  }
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, program_early_end,
    testing::Values(
        early_end_case{
            "missing first input",
            [](const auto& f) { write_file(f.file("associazione2.txt"), "Two       5/5/2009\n"); },
            "", -1, exercise_one_output + exercise_two_heading,
            "associations: associazione1.txt: No such file or directory\n", std::nullopt},
        early_end_case{"missing second input",
                       [](const auto& f) {
                         write_file(f.file("associazione1.txt"), "One       5/5/2009\n");
                         write_file(f.file("merge.txt"), old_merge);
                       },
                       "", -1, exercise_one_output + exercise_two_heading,
                       "associations: associazione2.txt: No such file or directory\n", old_merge},
        early_end_case{"an input that is a folder",
                       [](const auto& f) {
                         std::filesystem::create_directory(f.file("associazione1.txt"));
                         write_file(f.file("associazione2.txt"), "Two       5/5/2009\n");
                         write_file(f.file("merge.txt"), old_merge);
                       },
                       "", -1, exercise_one_output + exercise_two_heading,
                       "associations: associazione1.txt: Is a directory\n", old_merge},
        early_end_case{"merge.txt that is a folder",
                       [](const auto& f) {
                         write_inputs(f, "One       5/5/2009\n", "Two       5/5/2009\n");
                         std::filesystem::create_directory(f.file("merge.txt"));
                       },
                       "", -1, exercise_one_output + exercise_two_heading,
                       "associations: merge.txt: Is a directory\n", std::nullopt},
        early_end_case{"merge.txt on a full disk",
                       [](const auto& f) {
                         write_inputs(f, "One       5/5/2009\n", "Two       5/5/2009\n");
                         std::filesystem::create_symlink(test_support::device_like(f, "/dev/full"),
                                                         f.file("merge.txt"));
                       },
                       "", -1, exercise_one_output + exercise_two_heading,
                       "associations: merge.txt: No space left on device\n", std::nullopt},
        early_end_case{"merge.txt linked to an input",
                       [](const auto& f) {
                         write_inputs(f, "One       5/5/2009\n", "Two       5/5/2009\n");
                         std::filesystem::create_symlink("associazione2.txt", f.file("merge.txt"));
                       },
                       "", -1, exercise_one_output + exercise_two_heading,
                       "associations: merge.txt: is the same file as associazione2.txt\n",
                       "Two       5/5/2009\n"},
        early_end_case{
            "standard output that cannot be written",
            [](const auto& f) { write_inputs(f, "One       5/5/2009\n", "Two       5/5/2009\n"); },
            "/dev/full", -1, "",
            "associations: write error on standard output: No space left on device\n",
            "Two       5/5/2009\nOne       5/5/2009\n"},
        // With more to print than one block, the failure shows while the run goes on.
        early_end_case{"standard output that fails mid-run",
                       [](const auto& f) { write_inputs(f, many_lines(20000), ""); }, "/dev/full",
                       -1, "",
                       "associations: write error on standard output: No space left on device\n",
                       many_lines(20000)}),
    test_support::named_by_what());

TEST_F(program_test, ExhaustedMemoryEndsWithMinusThreeKeepingWhatWasPrinted) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
  }
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << emulator << " does not apply RLIMIT_AS to the program it runs";
  }
  inputs(many_lines(2'000'000), "");
  program_options options;
  options.address_space_limit = rlim_t{48} << 20;
  const auto run = run_program(folder.path(), options);
  EXPECT_EQ(run.status, -3);
  EXPECT_EQ(run.output, exercise_one_output + exercise_two_heading + exercise_three_heading);
  EXPECT_EQ(run.errors, "associations: out of memory\n");
}

// merge.txt is replaced whole: its permission bits and a symbolic link to it stay.
TEST_F(program_test, ReplacesMergeKeepingItsLinkAndPermissions) {
  inputs("One       5/5/2009\n", "Two       5/5/2009\n");
  // Far longer than the new content, so old bytes left after it would be noticed.
  write_file(folder.file("kept.txt"), std::string(100000, 'o'));
  ::chmod(folder.file("kept.txt").c_str(), 0604);
  std::filesystem::create_symlink("kept.txt", folder.file("merge.txt"));
  const auto run = run_program(folder.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("merge.txt")));
  // On equal dates the line of the second file goes first.
  EXPECT_EQ(read_file(folder.file("kept.txt")), "Two       5/5/2009\nOne       5/5/2009\n");
  // Mode 0604 is one a newly created file would hardly get by itself, so it must have been carried
  // over from the old file.
  EXPECT_EQ(std::filesystem::status(folder.file("kept.txt")).permissions(),
            std::filesystem::perms(0604));

  // Removes the link and not kept.txt, so the next run has to create merge.txt from nothing.
  std::filesystem::remove(folder.file("merge.txt"));
  program_options umask;
  umask.umask = 077;
  EXPECT_EQ(run_program(folder.path(), umask).status, 0);
  // A new file gets 0666 less the umask: without the bits of 077, 0600 remains.
  EXPECT_EQ(std::filesystem::status(folder.file("merge.txt")).permissions(),
            std::filesystem::perms(0600));
  // No temporary file may remain from either run, and kept.txt is still there.
  EXPECT_EQ(test_support::folder_names(folder.path()),
            (std::vector<std::string>{"associazione1.txt", "associazione2.txt", "kept.txt",
                                      "merge.txt"}));
}

// Root running in a folder like /tmp is refused, as "w" is on a system whose
// kernel protects sticky folders (fs.protected_symlinks, fs.protected_regular),
// another user's link there and another user's merge.txt there: "Permission
// denied", and the file the link leads to, or the file, as it was. Where the
// system has the protections off, the program is run where it sees them on: in
// a mount namespace of its own with a folder of settings over /proc/sys/fs.
TEST_F(program_test, IsRefusedWhereTheKernelRefusesWInAStickyFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to leave a link or a file of another user in a sticky folder";
  }
  constexpr uid_t nobody = 65534;
  const std::filesystem::path system_settings = "/proc/sys/fs";
  const auto setting = [&](const char* name) {
    std::FILE* file = std::fopen((system_settings / name).c_str(), "r");
    int value = 0;
    if (file == nullptr || std::fscanf(file, "%d", &value) != 1) {
      value = 0;
    }
    if (file != nullptr) {
      std::fclose(file);
    }
    return value;
  };
  const std::string settings = folder.file("settings");
  std::filesystem::create_directory(settings);
  for (const char* name : {"protected_symlinks", "protected_regular", "protected_fifos"}) {
    write_file(settings + "/" + name, "1\n");
  }
  bool protected_by_the_system = false;
  for (const bool link : {true, false}) {
    const char* const name = link ? "protected_symlinks" : "protected_regular";
    SCOPED_TRACE(name);
    const std::string shared = folder.file(name);
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    write_file(shared + "/associazione1.txt", "One       5/5/2009\n");
    write_file(shared + "/associazione2.txt", "Two       5/5/2009\n");
    const std::string merge = shared + "/merge.txt";
    const std::string target = link ? folder.file("victim.txt") : merge;
    write_file(target, old_merge);
    if (link) {
      std::filesystem::create_symlink(target, merge);
    }
    ASSERT_EQ(::lchown(merge.c_str(), nobody, nobody), 0);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);

    test_support::child_result run{};
    if (setting(name) != 0) {
      protected_by_the_system = true;
      // The kernel's own answer to "w", which leaves the file as it is when it refuses.
      errno = 0;
      ASSERT_EQ(std::fopen(merge.c_str(), "w"), nullptr) << "the kernel let \"w\" open it";
      ASSERT_EQ(errno, EACCES);
      run = run_program(shared);
    } else {
      // The namespace's mounts reach no other process: "/" is made private first.
      run = test_support::run_in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(settings.c_str(), system_settings.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          std::_Exit(125);
        }
        const auto in_namespace = run_program(shared);
        std::fputs(in_namespace.errors.c_str(), stderr);
        std::exit(in_namespace.status);
      });
      if (run.status == 125) {
        GTEST_SKIP() << "the system protects neither links nor files in sticky folders, and "
                        "no mount namespace could show the program that it does";
      }
    }
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.errors, "associations: merge.txt: Permission denied\n");
    EXPECT_EQ(read_file(target), old_merge);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, status.st_ino);
    EXPECT_EQ(std::filesystem::is_symlink(merge), link);
    EXPECT_EQ(test_support::folder_names(shared),
              (std::vector<std::string>{"associazione1.txt", "associazione2.txt", "merge.txt"}));
  }
  if (!protected_by_the_system) {
    std::cout << "[   NOTE   ] the system protects neither links nor files in sticky "
                 "folders: the program was shown settings that do\n";
  }
}

// The program needs nothing of the C++ runtime library, whose loading cost more
// than a small run does: the dynamic loader, asked to list what it would load,
// names the C library and no C++ or compiler runtime.
TEST_F(program_test, LoadsTheCLibraryAlone) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' runtimes bring the C++ runtime library with them";
  }
  program_options listing;
  listing.environment = {"LD_TRACE_LOADED_OBJECTS=1"};
  const auto run = run_program(folder.path(), listing);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("libc.so"), std::string::npos) << run.output;
  for (const char* library : {"libstdc++", "libgcc_s", "libm."}) {
    EXPECT_EQ(run.output.find(library), std::string::npos) << library << " in\n" << run.output;
  }
}

// A merge.txt that leads to the program's own standard output (/dev/stdout, and
// from there a file) is written through, as "w" writes it: the output printed
// after it goes on into the same file instead of a file replaced and gone.
TEST_F(program_test, AMergeThatIsTheStandardOutputLosesNothingPrinted) {
  inputs("One       5/5/2009\n", "Two       5/5/2009\n");
  const auto plain = run_program(folder.path());
  ASSERT_EQ(plain.status, 0);
  ASSERT_GT(plain.output.size(), merged().size());
  std::filesystem::remove(folder.file("merge.txt"));
  std::filesystem::create_symlink("/dev/stdout", folder.file("merge.txt"));
  program_options options;
  options.output_path = folder.file("out.txt");
  const auto run = run_program(folder.path(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  // The merge was written from the start of the file; the printed output, written
  // out at the end from where it stood, covers it.
  EXPECT_EQ(read_file(folder.file("out.txt")), plain.output);
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("merge.txt")));
}

// A run on small files costs what their lines need: it starts no thread (no file
// large enough to pay for one, and its list cut from the arena's block in the
// program's image, which needs no page helper), as the fault library counts them.
TEST_F(program_test, ARunOnTheSampleInputsStartsNoThread) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers start threads of their own";
  }
  for (const char* name : {"associazione1.txt", "associazione2.txt"}) {
    std::filesystem::copy_file(std::filesystem::path(ASSOCIATIONS_EXAMPLES) / name,
                               folder.path() / name);
  }
  test_support::scratch_folder counts;
  program_options counted;
  counted.environment = {std::string("LD_PRELOAD=") + ASSOCIATIONS_FAULT_INJECTION,
                         "ASSOCIATIONS_COUNT_THREADS=" + counts.file("threads")};
  const auto run = run_program(folder.path(), counted);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(counts.file("threads")), "0\n");
  // Where every file is given a thread, the threads are counted.
  counted.environment.push_back("ASSOCIATIONS_THREADS=all");
  EXPECT_EQ(run_program(folder.path(), counted).status, 0);
  EXPECT_EQ(read_file(counts.file("threads")) != "0\n", !test_support::left_out("reading_threads"));
}

}  // namespace

namespace {

// Lines of every kind a stage warns about, in `count` lines a day apart: one out of
// date order, one whose number does not fit 32 bits, and a last one cut short.
std::string warned_lines(int count, const char* name) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    const int day = i == count / 2 ? 1 : 1 + i % 28;
    lines += std::string(name) + std::string(10 - std::strlen(name), ' ') + std::to_string(day) +
             "/" + std::to_string(1 + i / 28 % 12) + "/" + std::to_string(2008 + i / 336) + "\n";
  }
  return lines + "Clamped   1/1/99999999999\nCut       1/1\n";
}

// The preloaded libraries of large static TLS the build made, and their sizes.
std::vector<std::pair<std::string, std::size_t>> large_tls_libraries() {
  std::vector<std::pair<std::string, std::size_t>> found;
  const std::string list = ASSOCIATIONS_LARGE_TLS;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    const std::string path = list.substr(at, end - at);
    const std::size_t digits = path.rfind("large_tls_") + std::strlen("large_tls_");
    found.emplace_back(path, std::stoul(path.substr(digits)));
    at = end + 1;
  }
  return found;
}

// A preloaded library's static TLS, which the C library puts on every thread's
// stack, leaves every thread the room its work needs: in every thread setting the
// run prints, writes and ends as one thread without it does; up to the size where
// no thread's stack can hold it, and then none starts.
TEST(program_with_large_tls, RunsAsOneThreadDoesInEveryThreadSetting) {
  test_support::scratch_folder folder;
  write_file(folder.file("associazione1.txt"), warned_lines(3000, "First"));
  write_file(folder.file("associazione2.txt"), warned_lines(2000, "Second"));
  program_options one;
  one.environment = {"ASSOCIATIONS_THREADS=1"};
  const auto plain = run_program(folder.path(), one);
  const std::string plain_merge = read_file(folder.file("merge.txt"));
  ASSERT_EQ(plain.status, 0);
  ASSERT_NE(plain.errors.find("not in date order"), std::string::npos) << plain.errors;
  const auto libraries = large_tls_libraries();
  ASSERT_EQ(libraries.size(), 5u);
  test_support::scratch_folder counts;
  for (const auto& [library, size] : libraries) {
    for (const char* setting : {"", "ASSOCIATIONS_THREADS=1", "ASSOCIATIONS_THREADS=all"}) {
      const std::string at = std::to_string(size) + " bytes of TLS, " + setting;
      std::filesystem::remove(folder.file("merge.txt"));
      program_options options;
      options.environment = {
          "LD_PRELOAD=" + std::string(ASSOCIATIONS_FAULT_INJECTION) + ":" + library,
          "ASSOCIATIONS_COUNT_THREADS=" + counts.file("threads")};
      if (*setting != '\0') {
        options.environment.emplace_back(setting);
      }
      const auto run = run_program(folder.path(), options);
      EXPECT_EQ(run.status, plain.status) << at;
      EXPECT_EQ(run.output, plain.output) << at;
      EXPECT_EQ(run.errors, plain.errors) << at;
      EXPECT_EQ(read_file(folder.file("merge.txt")), plain_merge) << at;
      if (std::string_view(setting) == "ASSOCIATIONS_THREADS=all") {
        // Threads where a stack holds the TLS and 8 MiB do: the case is reached.
        EXPECT_EQ(read_file(counts.file("threads")) != "0\n",
                  size < (std::size_t{8} << 20) && !test_support::left_out("reading_threads"))
            << at;
      }
    }
  }
}

}  // namespace

namespace {

// With a small main stack (ulimit -s 28 and 8 KB of environment, where the plain C
// program runs too; 32 where a line is warned about, which counts its line number
// on the main thread), every thread setting finishes as a run with the usual stack
// does: no large buffer lies on the main thread's stack.
TEST(program_with_small_stack, RunsAsWithTheUsualStack) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' builds need more stack than the limit leaves";
  }
  for (const auto& [warned, limit_kib] : {std::pair{false, 28}, std::pair{true, 32}}) {
    test_support::scratch_folder folder;
    for (const char* name : {"associazione1.txt", "associazione2.txt"}) {
      std::filesystem::copy_file(std::filesystem::path(ASSOCIATIONS_EXAMPLES) / name,
                                 folder.path() / name);
    }
    if (warned) {
      write_file(folder.file("associazione1.txt"),
                 read_file(folder.file("associazione1.txt")) + "Earlier   1/1/2000\n");
    }
    const auto usual = run_program(folder.path());
    const std::string usual_merge = read_file(folder.file("merge.txt"));
    ASSERT_EQ(usual.status, 0);
    ASSERT_EQ(usual.errors.empty(), !warned) << usual.errors;
    for (const char* setting : {"", "ASSOCIATIONS_THREADS=1", "ASSOCIATIONS_THREADS=all"}) {
      std::filesystem::remove(folder.file("merge.txt"));
      program_options options;
      options.stack_limit = static_cast<rlim_t>(limit_kib) << 10;
      options.environment = {"ASSOCIATIONS_PADDING=" + std::string(8000, 'x')};
      if (*setting != '\0') {
        options.environment.emplace_back(setting);
      }
      const auto run = run_program(folder.path(), options);
      const std::string at = std::to_string(limit_kib) + " KiB, " + setting;
      EXPECT_EQ(run.status, usual.status) << at;
      EXPECT_EQ(run.output, usual.output) << at;
      EXPECT_EQ(run.errors, usual.errors) << at;
      EXPECT_EQ(read_file(folder.file("merge.txt")), usual_merge) << at;
    }
  }
}

}  // namespace
