#include "files/merge.hpp"

#include <new>

#include "association/merge_order.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "io/text_stream.hpp"
#include "process/diagnostics.hpp"
#include "process/memory.hpp"
#include "process/messages.hpp"

namespace {

// An input and its current line.
struct merge_input {
  merge_input(const char* name, merge_side side) noexcept : file(name, true), side(side) {}

  input_file file;
  const merge_side side;
  association current{};
  int result = association_read_end;

  bool holds_line() const noexcept { return result == association_fields; }

  // Reads the next line; gives false on a read error, which ends the merge.
  bool read_next() noexcept {
    result = file.read(current);
    return holds_line() || !file.failed();
  }
};

// Writes the merge of `first` and `second` to `output`, in the order merge_order.hpp
// defines. Gives the input whose reading failed, or null when none did (a failed
// write shows in `output`).
merge_input* merge_lines(merge_input& first, merge_input& second, text_output& output) noexcept {
  if (!first.read_next()) {
    return &first;
  }
  if (!second.read_next()) {
    return &second;
  }
  while (first.holds_line() || second.holds_line()) {
    const bool first_goes =
        first.holds_line() && goes_first(merge_side::first, first.current,
                                         second.holds_line() ? &second.current : nullptr);
    merge_input& next = first_goes ? first : second;
    const merge_input& other = first_goes ? second : first;
    // The line as the file line's writer writes it, written by the reading stage.
    output.write(next.file.text());
    // The lines that follow in write form are copied as they stand, as many as the
    // order lets go before the other input's line.
    const write_form_run run = next.file.lines_in_write_form();
    if (!run.bytes.empty()) {
      const std::size_t count = lines_going_first(next.side, run.value, run.bytes, run.line_size,
                                                  other.holds_line() ? &other.current : nullptr);
      output.write(next.file.take_lines(run, count));
    }
    if (output.failed()) {
      return nullptr;
    }
    if (!next.read_next()) {
      return &next;
    }
  }
  return nullptr;
}

// The merge of `first` and `second` into the file `output_name`, replaced whole.
void merge_into(merge_input& first, merge_input& second, const char* output_name) noexcept {
  // Both inputs are opened and read from before the output is touched.
  first.file.check_readable();
  second.file.check_readable();
  output_file output(output_name);
  for (const merge_input* input : {&first, &second}) {
    if (output.is_same_file(input->file.stream())) {
      // TRANSLATORS: follows "merge.txt: ", its subject; then an input's name.
      report_about(output_name, _("is the same file as %s"), input->file.name());
      end_process(exit_status::file_failure);
    }
  }
  if (const int error = output.open(); error != 0) {
    end_with_system_error(output_name, error, exit_status::file_failure);
  }

  int write_error = 0;
  const merge_input* failed_input = nullptr;
  {
    // As large as the two inputs, whose lines it holds, where both sizes are known.
    const std::int64_t sizes[] = {first.file.regular_size(), second.file.regular_size()};
    text_output stream(output.stream(), false,
                       sizes[0] < 0 || sizes[1] < 0 ? text_output::unknown_size
                                                    : static_cast<std::uint64_t>(sizes[0]) +
                                                          static_cast<std::uint64_t>(sizes[1]) + 1);
    failed_input = merge_lines(first, second, stream);
    if (!stream.flush()) {
      write_error = stream.error();
    }
  }
  // Ending the process abandons the output's new contents (output_file.hpp).
  if (failed_input != nullptr || write_error != 0) {
    if (failed_input != nullptr) {
      failed_input->file.report_failure();
    } else {
      report_system_error(output_name, write_error);
    }
    end_process(exit_status::file_failure);
  }
  if (const int error = output.commit(); error != 0) {
    end_with_system_error(output_name, error, exit_status::file_failure);
  }
}

}  // namespace

void merge_association_files(const char* first_name, const char* second_name,
                             const char* output_name) noexcept {
  // The two inputs, a few KiB each, are kept on the heap rather than on the main
  // thread's stack, which a small stack limit (ulimit -s) leaves little of.
  auto* const inputs =
      static_cast<merge_input*>(heap_take_or_end(2 * sizeof(merge_input), alignof(merge_input)));
  merge_input* const first = new (inputs) merge_input(first_name, merge_side::first);
  merge_input* const second = new (inputs + 1) merge_input(second_name, merge_side::second);
  merge_into(*first, *second, output_name);
  second->~merge_input();
  first->~merge_input();
  heap_give_back(inputs, 2 * sizeof(merge_input), alignof(merge_input));
}
