// command_line.hpp - the program's options: --help, --version and --quiet.
#pragma once

#include <cstddef>
#include <iterator>

// One option of the command line: its long name, its letter ('\0': none), and the
// code getopt_long gives for it (its letter, where it has one). The one list of the
// options: getopt_long's table and its letters are made from it, and the tests
// check the --help text and its translations against it.
struct command_option {
  const char* long_name;
  char letter;
  int code;
};
enum option_code : int { help_option = 256, version_option };
inline constexpr command_option command_options[] = {
    {"quiet", 'q', 'q'},
    {"help", '\0', help_option},
    {"version", '\0', version_option},
};
inline constexpr std::size_t command_option_count = std::size(command_options);

// Runs what the arguments argv[1] to argv[argc - 1] ask for and gives the exit
// status:
//   (none)           the five exercises (run_exercises());
//   -q, --quiet      the same, without warnings about lines left out or changed;
//   --help           a usage text on standard output;
//   --version        "associations X.Y.Z" on standard output;
// "--" ends the options. The first of --help and --version wins, and neither reads
// or writes a file. An unknown option or any operand prints one line saying so and
// a hint to try --help on standard error, and gives exit_status::usage_error.
int run_command(int argc, char* argv[]) noexcept;
