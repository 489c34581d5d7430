// association_text.hpp - the three operations on the text forms of an association:
// reading a file line, writing a file line, printing a display line.
//
// The rules of each form live with its reader and writer: line_reader.hpp (reading
// a file line) and line_writer.hpp (writing either form).
#pragma once

#include "association/association.hpp"
#include "association/line_reader.hpp"
#include "association/line_writer.hpp"

// Reads one file line from `reader` into `out`, as line_reader::read() does: gives
// association_fields for a whole line, fewer for a line that stops matching, and
// association_read_end at the end of the input. Never ends the process.
inline int read_association(line_reader& reader, association& out) noexcept {
  return reader.read(out);
}

// Writes `a` to `writer` as one line of its form. (The merge writes its file
// lines with put_file_line(), on the reading stage that reads them.)
inline void write_association(line_writer& writer, association a) noexcept {
  writer.write(a);
}

// Prints `a` through `display`, the writer of standard output's lines in the form
// the run shows them in (the display line: the name up to its NUL, a blank, year,
// month and day separated by blanks, then "\n"). When standard output cannot be
// written, ends the process with exit_status::file_failure.
void show_association(line_writer& display, association a) noexcept;
