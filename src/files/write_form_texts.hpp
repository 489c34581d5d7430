// write_form_texts.hpp - the bytes a reading stage adds to its batch for each line
// it reads: for a merge input, the line's text in write form, so that the merge only
// moves bytes; for any input, the lines in write form that follow the line, copied
// as they stand (write_form_lines.hpp).
#pragma once

#include <cstddef>

#include "association/line_reader.hpp"
#include "files/staged_batch.hpp"

// The room a batch keeps for the bytes of its next line: a batch with less is
// handed over, so that runs of copied lines are never cut into short pieces.
inline constexpr std::size_t least_text_room = std::size_t{4} << 10;

// Adds the bytes of `line`, the newest line of `batch`, which `reader` has just
// read: its text in write form where `for_merge`, then as many whole lines of the
// run of lines in write form after it as the batch has room for, taken from
// `reader` (the rest are read as lines of their own). REQUIRES: the batch has at
// least least_text_room bytes of room.
void add_line_texts(line_reader& reader, staged_batch& batch, staged_line& line,
                    bool for_merge) noexcept;
