#include "files/load_range.hpp"

#include <new>

#include "association/association_text.hpp"
#include "files/input_file.hpp"
#include "process/exit_status.hpp"
#include "process/memory.hpp"

namespace {

association_list load_from(input_file& input, date from, date to) noexcept {
  const association lower = association_dated(from);
  const association upper = association_dated(to);
  association_list list = empty_list();
  association current{};
  int result = input.read(current);
  while (result == association_fields) {
    if (compare_associations(current, lower) == 1 && compare_associations(current, upper) == -1) {
      list = list_prepend(current, list);
    }
    result = input.read(current);
    // In a file in date order nothing after a line later than `to` can be accepted.
    if (compare_associations(current, upper) == 1) {
      break;
    }
  }
  if (result != association_fields && input.failed()) {
    input.report_failure();
    end_process(exit_status::file_failure);
  }
  return list;
}

}  // namespace

association_list load_associations_between(const char* file_name, date from, date to) noexcept {
  // The input, a few KiB, is kept on the heap rather than on the main thread's
  // stack, which a small stack limit (ulimit -s) leaves little of.
  void* const block = heap_take_or_end(sizeof(input_file), alignof(input_file));
  input_file* const input = new (block) input_file(file_name);
  const association_list list = load_from(*input, from, to);
  input->~input_file();
  heap_give_back(block, sizeof(input_file), alignof(input_file));
  return list;
}
