/*
 * Reads a file line by line and prepends each association dated within the bounds to a list.
 */
#include "files/load_range.hpp"

#include "association/association_text.hpp"
#include "files/input_file.hpp"
#include "process/exit_status.hpp"

association_list load_associations_between(const char* file_name, date from, date to) noexcept {
  input_file input(file_name);
  const association lower = association_dated(from);
  const association upper = association_dated(to);
  association_list list = empty_list();
  association current{};
  int result = input.read(current);
  while (result == association_fields) {
    // Both tests are strict: with bounds 1/2/2009 and 1/12/2009, a line dated on either day is
    // left out.
    if (compare_associations(current, lower) == 1 && compare_associations(current, upper) == -1) {
      list = list_prepend(current, list);
    }
    result = input.read(current);
    // In a file in date order nothing after a line later than `to` can be accepted.
    if (compare_associations(current, upper) == 1) {
      break;
    }
  }
  // A break after a whole line leaves `result` at association_fields, so it is not taken for a
  // failure.
  if (result != association_fields && input.failed()) {
    input.report_failure();
    end_process(exit_status::file_failure);
  }
  return list;
}
