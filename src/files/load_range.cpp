#include "files/load_range.hpp"

#include <cstdio>

#include "association/association_text.hpp"
#include "process/exit_status.hpp"

association_list load_associations_between(const char* file_name, date from, date to) noexcept {
  std::FILE* const file = open_text_file(file_name, text_file_mode::read);
  const association lower = association_dated(from);
  const association upper = association_dated(to);
  association_list list = empty_list();
  bool failed = false;
  {
    text_input input(file);
    association current{};
    int result = read_association(input, current);
    while (result == association_fields) {
      const bool inside =
          compare_associations(current, lower) == 1 && compare_associations(current, upper) == -1;
      // The lines that repeat its date share the fate of this one, but for a first
      // line later than `to`: the line after it ends the reading.
      const bool take_repeats = inside || compare_associations(current, upper) != 1;
      do {
        if (inside) {
          list = list_prepend(current, list);
        }
      } while (take_repeats && read_association_of_same_date(input, current));
      result = read_association(input, current);
      // In a file in date order nothing after a line later than `to` can be accepted.
      if (compare_associations(current, upper) == 1) {
        break;
      }
    }
    failed = result != association_fields && input.failed();
  }
  std::fclose(file);
  if (failed) {
    end_process(exit_status::file_failure);
  }
  return list;
}
