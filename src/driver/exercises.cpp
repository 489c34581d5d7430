#include "driver/exercises.hpp"

#include <cstdint>
#include <string_view>

#include "association/association_text.hpp"
#include "files/load_range.hpp"
#include "files/merge.hpp"
#include "list/association_list.hpp"
#include "list/collapse.hpp"
#include "list/list_to_array.hpp"
#include "process/diagnostics.hpp"

namespace {

void print(std::string_view text) noexcept {
  standard_output().write(text);
}

void print_comparison(std::string_view label, int result) noexcept {
  print(label);
  char number[11];
  print({number, put_decimal(number, result)});
  print("\n");
}

}  // namespace

int run_exercises() noexcept {
  const date date_from{1, 2, 2009};
  const date date_to{1, 12, 2009};
  const association e1 = association_dated(date_to);
  const association e2 = association_dated(date_from);

  print("Test Esercizio 1\n");
  print_comparison("comparazione e1, e2 ", compare_associations(e1, e2));
  print_comparison("comparazione e2, e1 ", compare_associations(e2, e1));
  print_comparison("comparazione e1, e1 ", compare_associations(e1, e1));

  print("\n\nTest Esercizio 2\n");
  merge_association_files(first_input_name, second_input_name, merge_name);

  print("\n\nTest Esercizio 3\n");
  association_list exercise_list = load_associations_between(merge_name, date_from, date_to);
  show_association_list(exercise_list);

  print("\n\nTest Esercizio 4\n");
  exercise_list = collapse_same_date_runs(exercise_list);
  show_association_list(exercise_list);

  print("\n\nTest Esercizio 5\n");
  std::int32_t exercise_count = 0;
  const association* const exercise_array = list_to_array(exercise_list, exercise_count);
  for (std::int32_t index = 0; index < exercise_count; ++index) {
    show_association(exercise_array[index]);
  }

  if (!standard_output().flush()) {
    report_output_error(standard_output().error());
    return static_cast<int>(exit_status::file_failure);
  }
  return static_cast<int>(exit_status::success);
}
