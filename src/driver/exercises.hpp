// exercises.hpp - the five exercises the program runs, one after another, on its
// fixed dates and files.
#pragma once

#include "association/association.hpp"
#include "association/line_writer.hpp"

// The files the exercises read and write.
struct exercise_files {
  const char* first_input;
  const char* second_input;
  const char* merge;
};

// The program's: in the working directory.
inline constexpr exercise_files program_files = {"associazione1.txt", "associazione2.txt",
                                                 "merge.txt"};

// The two dates exercise 1 compares, each with the other and with itself.
inline constexpr date compared_first{1, 12, 2009};
inline constexpr date compared_second{1, 2, 2009};

// What exercises 2 to 5 work with: their files, the bounds of the range exercise 3
// loads (both left out), and the form exercises 3 to 5 print their lines in.
struct exercise_setup {
  exercise_files files = program_files;
  date range_from{1, 2, 2009};
  date range_to{1, 12, 2009};
  line_form shown_as = line_form::display_line;
};

// The program's.
inline constexpr exercise_setup program_setup{};

// Runs exercises 1 to 5 with `setup`, each opened by its banner, and writes out
// standard output. Gives exit_status::success, or exit_status::file_failure
// (having said why) when standard output could not be written. An exercise that
// cannot go on ends the process itself (see merge_association_files,
// load_associations_between and the list primitives). REQUIRES: the main thread.
int run_exercises(const exercise_setup& setup = program_setup) noexcept;
