// batch_texts.hpp - the bytes a reading stage adds to its batch for each line
// it reads: for a merge input, the line's text in write form, so that the merge only
// moves bytes; for any input, the lines in write form that follow the line, copied
// as they stand (write_form_lines.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "association/line_reader.hpp"
#include "association/line_writer.hpp"
#include "association/write_form_lines.hpp"
#include "files/staged_batch.hpp"
#include "io/text_stream.hpp"

// The room a batch keeps for the bytes of its next line: a batch with less is
// handed over, so that runs of copied lines are never cut into short pieces.
inline constexpr std::size_t least_text_room = std::size_t{4} << 10;

// Adds the bytes of `line`, the newest line of `batch`, which `reader` has just
// read: its text in write form where `for_merge`, then as many whole lines of the
// run of lines in write form after it as the batch has room for, and as fit
// `most_run_bytes`, taken from `reader` (the rest are read as lines of their own).
// REQUIRES: the batch has at least least_text_room bytes of room.
[[gnu::always_inline]] inline void add_line_texts(line_reader& reader, staged_batch& batch,
                                                  staged_line& line, bool for_merge,
                                                  std::size_t most_run_bytes = SIZE_MAX) noexcept {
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
  const std::size_t room = std::min(batch.byte_capacity - batch.byte_count, most_run_bytes);
  const std::size_t count = std::min(run.bytes.size(), room) / run.line_size;
  add_run(batch, line, take_lines(reader, run, count), run.line_size);
}
