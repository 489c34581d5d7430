#include "files/merge.hpp"

#include <cstdio>

#include "association/association_text.hpp"
#include "process/exit_status.hpp"

namespace {

// An input file and its current line.
struct merge_input {
  explicit merge_input(std::FILE* file) noexcept : stream(file) {}

  text_input stream;
  association current{};
  int result = association_read_end;

  bool holds_line() const noexcept { return result == association_fields; }
};

}  // namespace

void merge_association_files(const char* first_name, const char* second_name,
                             const char* output_name) noexcept {
  std::FILE* const first_file = open_text_file(first_name, text_file_mode::read);
  std::FILE* const second_file = open_text_file(second_name, text_file_mode::read);
  std::FILE* const output_file = open_text_file(output_name, text_file_mode::write);
  bool failed = false;
  {
    merge_input first(first_file);
    merge_input second(second_file);
    text_output output(output_file);

    // Reads the next line of `input`; gives true on a read error, which ends the merge.
    const auto read_next = [](merge_input& input) noexcept {
      input.result = read_association(input.stream, input.current);
      return !input.holds_line() && input.stream.failed();
    };

    failed = read_next(first) || read_next(second);
    while (!failed && (first.holds_line() || second.holds_line())) {
      merge_input& next =
          first.holds_line() && (!second.holds_line() ||
                                 compare_associations(first.current, second.current) == -1)
              ? first
              : second;
      write_association(output, next.current);
      // The choice depends on dates alone, so the lines of `next` that repeat the
      // date just written come next in any case.
      copy_lines_of_same_date(next.stream, output);
      failed = output.failed() || read_next(next);
    }
    failed = !output.flush() || failed;
  }
  std::fclose(first_file);
  std::fclose(second_file);
  failed = !close_written_file(output_file, output_name) || failed;
  if (failed) {
    end_process(exit_status::file_failure);
  }
}
