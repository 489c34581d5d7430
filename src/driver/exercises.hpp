// exercises.hpp - the five exercises the program runs, one after another, on its
// fixed dates and files in the working directory.
#pragma once

// The files the exercises read and write, in the working directory.
inline constexpr const char* first_input_name = "associazione1.txt";
inline constexpr const char* second_input_name = "associazione2.txt";
inline constexpr const char* merge_name = "merge.txt";

// Runs exercises 1 to 5, each opened by its banner, and writes out standard output.
// Gives exit_status::success, or exit_status::file_failure (having said why) when
// standard output could not be written. An exercise that cannot go on ends the process itself
// (see merge_association_files, load_associations_between and the list primitives).
int run_exercises() noexcept;
