#include "driver/command_line.hpp"

#include <getopt.h>

#include <cstdio>
#include <string_view>

#include "association/text_stream.hpp"
#include "driver/exercises.hpp"
#include "process/diagnostics.hpp"
#include "process/standard_descriptors.hpp"

namespace {

constexpr std::string_view usage_text =
    "Usage: associations [OPTION]...\n"
    "Run five exercises on associations, names of up to ten characters paired with\n"
    "a date, in the working directory.\n"
    "\n"
    "Reads associazione1.txt and associazione2.txt, each a file of lines of ten name\n"
    "characters and a day/month/year date, in date order. Merges them into merge.txt\n"
    "in date order (replaced whole, once complete), loads from it the associations\n"
    "dated strictly between 1/2/2009 and 1/12/2009 into a list, removes from the\n"
    "list each association dated as the one after it, copies what is left into an\n"
    "array, and prints each step on standard output. Lines left out or changed are\n"
    "warned about on standard error.\n"
    "\n"
    "  -q, --quiet    do not warn about lines left out or changed\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status:\n"
    "    0  all five exercises ran\n"
    "    2  the command line cannot be understood\n"
    "  255  a file cannot be opened, read or written, standard output cannot be\n"
    "       written, or merge.txt is the same file as an input (-1)\n"
    "  254  the first element of an empty list was asked for (-2)\n"
    "  253  memory ran out (-3)\n"
    "\n"
    "See associations(1).\n";

constexpr std::string_view version_text =
    "associations " ASSOCIATIONS_VERSION
    "\n"
    "Copyright (C) 2026 The associations authors.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Prints `text` on standard output and gives the exit status.
int print_text(std::string_view text) noexcept {
  text_output& output = standard_output();
  output.write(text);
  if (!output.flush()) {
    report_output_error(output.error());
    return static_cast<int>(exit_status::file_failure);
  }
  return static_cast<int>(exit_status::success);
}

// The hint that follows every usage error, which getopt_long or the caller has
// already told; gives the exit status.
int usage_error() noexcept {
  std::fputs("Try 'associations --help' for more information.\n", stderr);
  return static_cast<int>(exit_status::usage_error);
}

enum option_code : int { help_option = 256, version_option };

constexpr option long_options[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int run_command(int argc, char* argv[]) noexcept {
  // Before any file is opened: none may take the place of standard error.
  open_standard_descriptors();
  // getopt_long names the program by argv[0] in its messages, which is to read as
  // every other message does.
  argv[0] = const_cast<char*>(program_name.data());
  optind = 0;  // a fresh scan, whatever an earlier one left
  opterr = 1;
  bool quiet = false;
  for (int option; (option = ::getopt_long(argc, argv, "q", long_options, nullptr)) != -1;) {
    switch (option) {
      case 'q':
        quiet = true;
        break;
      case help_option:
        return print_text(usage_text);
      case version_option:
        return print_text(version_text);
      default:  // getopt_long has said what it could not take
        return usage_error();
    }
  }
  if (optind < argc) {
    report("extra operand '%s'", argv[optind]);
    return usage_error();
  }
  show_warnings(!quiet);
  return run_exercises();
}
