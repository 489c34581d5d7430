/*
 * Runs the five exercises in a fixed order, writing banners and results to standard output. The
 * order matters: exercise 2 writes the merge file that exercise 3 loads, exercise 4 collapses that
 * list, and exercise 5 turns the collapsed list into an array. One display shows the lines of the
 * last three.
 */
#include "driver/exercises.hpp"

#include <cstdint>
#include <string_view>

#include "association/association_text.hpp"
#include "display/association_display.hpp"
#include "files/load_range.hpp"
#include "files/merge.hpp"
#include "list/association_list.hpp"
#include "list/collapse.hpp"
#include "list/list_to_array.hpp"
#include "process/diagnostics.hpp"
#include "process/file_closing.hpp"

namespace {

void print(std::string_view text) noexcept {
  standard_output().write(text);
}

void print_comparison(std::string_view label, int result) noexcept {
  print(label);
  // Eleven characters hold the longest 32-bit value, -2147483648: a sign and ten digits, with no
  // terminating NUL.
  char number[11];
  print({number, put_decimal(number, result)});
  print("\n");
}

}  // namespace

int run_exercises(const exercise_setup& setup) noexcept {
  const exercise_files& files = setup.files;
  // The lines of exercises 3 to 5, shown by one display for the run.
  association_display display(standard_output(), setup.shown_as);

  print("Test Esercizio 1\n");
  const association e1 = association_dated(compared_first);
  const association e2 = association_dated(compared_second);
  print_comparison("comparazione e1, e2 ", compare_associations(e1, e2));
  print_comparison("comparazione e2, e1 ", compare_associations(e2, e1));
  print_comparison("comparazione e1, e1 ", compare_associations(e1, e1));

  print("\n\nTest Esercizio 2\n");
  merge_association_files(files.first_input, files.second_input, files.merge);

  print("\n\nTest Esercizio 3\n");
  association_list exercise_list =
      load_associations_between(files.merge, setup.range_from, setup.range_to);
  display.show(exercise_list);

  print("\n\nTest Esercizio 4\n");
  // The returned head replaces the old one, so exercise 5 works on the collapsed list, not the
  // loaded one.
  exercise_list = collapse_same_date_runs(exercise_list);
  display.show(exercise_list);

  print("\n\nTest Esercizio 5\n");
  std::int32_t exercise_count = 0;
  const association* const exercise_array = list_to_array(exercise_list, exercise_count);
  display.show(exercise_array, static_cast<std::size_t>(exercise_count));

  finish_file_closing();
  // Text may still be buffered here, so a write error can first appear at this flush and must
  // decide the exit status.
  if (!standard_output().flush()) {
    report_output_error(standard_output().error());
    return static_cast<int>(exit_status::file_failure);
  }
  return static_cast<int>(exit_status::success);
}
