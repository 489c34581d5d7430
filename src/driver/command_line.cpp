#include "driver/command_line.hpp"

#include <getopt.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "driver/exercises.hpp"
#include "io/text_stream.hpp"
#include "process/diagnostics.hpp"
#include "process/memory.hpp"
#include "process/messages.hpp"
#include "process/standard_descriptors.hpp"
#include "process/threads.hpp"

namespace {

// Writes `format` filled in with the arguments to `output`. A text that cannot be
// held for want of memory is left out; the output is written on all the same.
[[gnu::format(printf, 2, 3)]] void write_formatted(text_output& output, const char* format,
                                                   ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int wanted = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (wanted > 0) {
    const std::size_t size = static_cast<std::size_t>(wanted) + 1;
    const block_source& heap = heap_blocks();
    if (auto* const text = static_cast<char*>(heap.take(heap.context, size, 1)); text != nullptr) {
      std::vsnprintf(text, size, format, again);
      output.write({text, size - 1});
      heap.give_back(heap.context, text, size, 1);
    }
  }
  va_end(again);
}

// The usage text in paragraphs, each translated whole; the program's and the
// files' names are filled in.
void write_usage(text_output& output) noexcept {
  const char* const program = program_name.data();
  write_formatted(output, _("Usage: %s [OPTION]...\n"), program);
  write_formatted(output,
                  _("Run five exercises on associations, names of up to ten characters paired "
                    "with\na date, in the working directory.\n\n"));
  write_formatted(
      output,
      _("Reads %s and %s, each a file of lines of ten name\ncharacters and a day/month/year "
        "date, in date order. Merges them into %s\nin date order (replaced whole, once "
        "complete), loads from it the associations\ndated strictly between 1/2/2009 and "
        "1/12/2009 into a list, removes from the\nlist each association dated as the one "
        "after it, copies what is left into an\narray, and prints each step on standard "
        "output. Lines left out or changed are\nwarned about on standard error.\n\n"),
      program_files.first_input, program_files.second_input, program_files.merge);
  write_formatted(output, _("  -q, --quiet    do not warn about lines left out or changed\n"
                            "      --help     display this help and exit\n"
                            "      --version  output version information and exit\n\n"));
  write_formatted(output,
                  _("Exit status:\n"
                    "    0  all five exercises ran\n"
                    "    2  the command line cannot be understood\n"
                    "  255  a file cannot be opened, read or written, standard output cannot be\n"
                    "       written, or %s is the same file as an input (-1)\n"
                    "  254  the first element of an empty list was asked for (-2)\n"
                    "  253  memory ran out (-3)\n\n"),
                  program_files.merge);
  write_formatted(output, _("See %s(1).\n"), program);
}

void write_version(text_output& output) noexcept {
  write_formatted(output, "%s %s\n", program_name.data(), ASSOCIATIONS_VERSION);
  // The holders' name is a name, not translated.
  write_formatted(output, _("Copyright (C) %s %s\n"), "2026", "The associations authors");
  write_formatted(output, _("License: MIT <https://opensource.org/license/mit>\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n"));
}

// Prints the text `write` gives on standard output and gives the exit status.
int print_text(void (*write)(text_output&)) noexcept {
  text_output& output = standard_output();
  write(output);
  if (!output.flush()) {
    report_output_error(output.error());
    return static_cast<int>(exit_status::file_failure);
  }
  return static_cast<int>(exit_status::success);
}

// The hint that follows every usage error, which the caller has already told;
// gives the exit status.
int usage_error() noexcept {
  std::fprintf(stderr, _("Try '%s --help' for more information.\n"), program_name.data());
  return static_cast<int>(exit_status::usage_error);
}

// getopt_long's table of the options, made from command_options, and its end (an
// entry of zeros, as the table is made).
constexpr std::array<option, command_option_count + 1> long_options = [] {
  std::array<option, command_option_count + 1> table{};
  for (std::size_t i = 0; i < command_option_count; ++i) {
    table[i] = {command_options[i].long_name, no_argument, nullptr, command_options[i].code};
  }
  return table;
}();

// The letters of the options that have one, as getopt_long takes them ("q"), and
// the NUL after them (the string is made of zeros first).
constexpr std::array<char, command_option_count + 1> short_options = [] {
  std::array<char, command_option_count + 1> letters{};
  std::size_t count = 0;
  for (const command_option& each : command_options) {
    if (each.letter != '\0') {
      letters[count++] = each.letter;
    }
  }
  return letters;
}();

// Tells what getopt_long could not take, from what it left in optopt and, for a
// long option it does not know, `argument`, the argument it stopped at
// (argv[optind - 1]). getopt_long itself says nothing (opterr is 0): its messages
// come from the C library's catalogue, which lacks some of them in some
// languages, and one error would then mix two languages and two kinds of quotes.
// No option takes an argument, so none can lack one, and no two long options
// begin alike, so none is ambiguous.
void report_option_error(const char* argument) noexcept {
  if (optopt == 0) {  // a long option that none of long_options begins with
    // TRANSLATORS: the option as given, "--bogus" say.
    report(_("unrecognized option '%s'"), argument);
    return;
  }
  // A long option given an argument leaves its value; 'q', the one short option,
  // is always taken, so an unknown short option is never one of these.
  for (const option& each : long_options) {
    if (each.name != nullptr && each.val == optopt) {
      // TRANSLATORS: the option's full name, without its "--".
      report(_("option '--%s' doesn't allow an argument"), each.name);
      return;
    }
  }
  // TRANSLATORS: the letter of an unknown option.
  report(_("invalid option -- '%c'"), optopt);
}

}  // namespace

int run_command(int argc, char* argv[]) noexcept {
  // Before any file is opened: none may take the place of standard error.
  open_standard_descriptors();
  start_messages();
  optind = 0;  // a fresh scan, whatever an earlier one left
  opterr = 0;  // what it cannot take is told here
  bool quiet = false;
  for (int option; (option = ::getopt_long(argc, argv, short_options.data(), long_options.data(),
                                           nullptr)) != -1;) {
    switch (option) {
      case 'q':
        quiet = true;
        break;
      case help_option:
        return print_text(write_usage);
      case version_option:
        return print_text(write_version);
      default:  // '?': an option it could not take
        report_option_error(argv[optind - 1]);
        return usage_error();
    }
  }
  if (optind < argc) {
    report(_("extra operand '%s'"), argv[optind]);
    return usage_error();
  }
  show_warnings(!quiet);
  // One thread for all, as the reference the files' own threads must agree with;
  // or a thread for every file, however small, for tests of the threads' own paths.
  if (const char* const threads = std::getenv("ASSOCIATIONS_THREADS"); threads != nullptr) {
    if (std::string_view(threads) == "1") {
      use_threads(thread_use::none);
    } else if (std::string_view(threads) == "all") {
      use_threads(thread_use::every_file);
    }
  }
  return run_exercises();
}
