#include "files/write_form_texts.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "association/line_writer.hpp"
#include "association/write_form_lines.hpp"
#include "io/text_stream.hpp"

void add_line_texts(line_reader& reader, staged_batch& batch, staged_line& line,
                    bool for_merge) noexcept {
  static_assert(least_text_room >= longest_line + 16);
  line.text_size = 0;
  if (for_merge) {
    char* const text = text_room(batch);
    // A line that is its own write form is copied, not written anew: 32 bytes at
    // once, which the room and the reader's padding after its bytes both allow.
    const std::string_view own = line_in_write_form(reader);
    if (!own.empty()) {
      static_assert(least_text_room >= 32 && text_input_padding >= 32);
      std::memcpy(text, own.data(), 32);
      add_text(batch, line, own.size());
    } else {
      add_text(batch, line, static_cast<std::size_t>(put_file_line(text, line.value) - text));
    }
  }
  line.run_count = 0;
  line.run_line_size = 0;
  const write_form_run run = lines_in_write_form(reader);
  if (run.bytes.empty()) {
    return;
  }
  const std::size_t room = batch.byte_capacity - batch.byte_count;
  const std::size_t count = std::min(run.bytes.size(), room) / run.line_size;
  add_run(batch, line, take_lines(reader, run, count), run.line_size);
}
