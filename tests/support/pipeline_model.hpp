// pipeline_model.hpp - a deliberately plain model of the merge, the range loading,
// the collapse and the array, built on std::vector and the C library's reading:
// what the pipeline fuzzer and the differential test compare the program with.
#pragma once

#include <cstddef>
#include <string>

#include "association/association.hpp"
#include "association/line_writer.hpp"
#include "driver/exercises.hpp"

namespace test_support {

// What a run on two inputs should give: the bytes of merge.txt, and the display
// lines that exercises 3, 4 and 5 print (the loaded list, the collapsed list, the
// array).
struct model_result {
  std::string merged;
  std::string loaded;
  std::string collapsed;
  std::string array;
  // How often each rule decided something: the second input's line taken first on
  // a date both inputs' next lines carry, and a node left out by the collapse.
  std::size_t second_first_on_ties = 0;
  std::size_t removed_by_collapse = 0;
};

// What the model is run with: the program's exercise setup (range and form of
// exercises 3 to 5). The model follows whatever it is, so that a change of it is
// compared with it rather than with a copy of the old. The merge order is the
// model's own, written out plainly (the earlier date first, the second input's
// line on equal dates), not the program's rule: a change of the order is made in
// both, and a wrong rule in the program differs from the model.
struct model_setup {
  date range_from = program_setup.range_from;
  date range_to = program_setup.range_to;
  line_form shown_as = program_setup.shown_as;
};

model_result pipeline_model(const std::string& first_bytes, const std::string& second_bytes,
                            const model_setup& setup = {});

// What a run prints before each exercise's own lines: the first exercise whole,
// then each later exercise's heading. Every test that spells out a run's standard
// output builds it from these.
inline const std::string exercise_one_output =
    "Test Esercizio 1\ncomparazione e1, e2 1\ncomparazione e2, e1 -1\ncomparazione e1, e1 0\n";
inline const std::string exercise_two_heading = "\n\nTest Esercizio 2\n";
inline const std::string exercise_three_heading = "\n\nTest Esercizio 3\n";
inline const std::string exercise_four_heading = "\n\nTest Esercizio 4\n";
inline const std::string exercise_five_heading = "\n\nTest Esercizio 5\n";

// The whole standard output of a complete run whose exercises 3, 4 and 5 print
// `loaded`, `collapsed` and `array`.
std::string complete_output(const std::string& loaded, const std::string& collapsed,
                            const std::string& array);

// The whole standard output of a complete run that prints `result`.
std::string complete_output(const model_result& result);

}  // namespace test_support
