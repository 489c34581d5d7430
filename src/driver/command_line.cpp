#include "driver/command_line.hpp"

#include <cstdio>
#include <string_view>

#include "association/text_stream.hpp"
#include "driver/exercises.hpp"
#include "process/diagnostics.hpp"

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
    "  255  a file cannot be opened, read or written, or standard output cannot be\n"
    "       written (-1)\n"
    "  254  the first element of an empty list was asked for (-2)\n"
    "  253  memory ran out (-3)\n"
    "\n"
    "See associations(1).\n";

constexpr std::string_view version_text = "associations " ASSOCIATIONS_VERSION "\n";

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

int usage_error(std::string_view what, std::string_view argument, std::string_view close) noexcept {
  char line[512];
  const int size = std::snprintf(line, sizeof line, "%.*s%.*s%.*s", static_cast<int>(what.size()),
                                 what.data(), static_cast<int>(argument.size()), argument.data(),
                                 static_cast<int>(close.size()), close.data());
  report(std::string_view(line, size < 0 ? 0 : static_cast<std::size_t>(size)));
  std::fputs("Try 'associations --help' for more information.\n", stderr);
  return static_cast<int>(exit_status::usage_error);
}

}  // namespace

int run_command(int argc, char* argv[]) noexcept {
  bool quiet = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      return usage_error("extra operand '", argument, "'");
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help") {
      return print_text(usage_text);
    } else if (argument == "--version") {
      return print_text(version_text);
    } else if (argument == "--quiet") {
      quiet = true;
    } else if (argument[1] == '-') {
      return usage_error("unrecognized option '", argument, "'");
    } else {
      for (const char letter : argument.substr(1)) {
        if (letter != 'q') {
          return usage_error("invalid option -- '", std::string_view(&letter, 1), "'");
        }
      }
      quiet = true;
    }
  }
  show_warnings(!quiet);
  return run_exercises();
}
