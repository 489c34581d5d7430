#include "files/merge.hpp"

#include "association/association_text.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "process/diagnostics.hpp"
#include "process/messages.hpp"

namespace {

// An input and its current line.
struct merge_input {
  explicit merge_input(const char* name) noexcept : file(name) {}

  input_file file;
  association current{};
  int result = association_read_end;

  bool holds_line() const noexcept { return result == association_fields; }

  // Reads the next line; gives false on a read error, which ends the merge.
  bool read_next() noexcept {
    result = file.read(current);
    return holds_line() || !file.failed();
  }
};

// Writes the merge of `first` and `second` to `output`. Gives the input whose
// reading failed, or null when none did (a failed write shows in `output`).
merge_input* merge_lines(merge_input& first, merge_input& second, text_output& output) noexcept {
  line_writer writer(output, line_form::file_line);
  if (!first.read_next()) {
    return &first;
  }
  if (!second.read_next()) {
    return &second;
  }
  while (first.holds_line() || second.holds_line()) {
    merge_input& next =
        first.holds_line() &&
                (!second.holds_line() || compare_associations(first.current, second.current) == -1)
            ? first
            : second;
    write_association(writer, next.current);
    // The choice depends on dates alone, so the lines of `next` that repeat the
    // date just written come next in any case.
    output.write(next.file.reader().take_lines_in_write_form());
    if (output.failed()) {
      return nullptr;
    }
    if (!next.read_next()) {
      return &next;
    }
  }
  return nullptr;
}

}  // namespace

void merge_association_files(const char* first_name, const char* second_name,
                             const char* output_name) noexcept {
  // Both inputs are opened and read from before the output is touched.
  merge_input first(first_name);
  merge_input second(second_name);
  first.file.check_readable();
  second.file.check_readable();
  output_file output(output_name);
  for (const merge_input* input : {&first, &second}) {
    if (output.is_same_file(input->file.stream())) {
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
    text_output stream(output.stream());
    failed_input = merge_lines(first, second, stream);
    if (!stream.flush()) {
      write_error = stream.error();
    }
  }
  if (failed_input != nullptr || write_error != 0) {
    output.abandon();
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
