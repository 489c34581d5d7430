// command_line.hpp - the program's options: --help, --version and --quiet.
#pragma once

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
