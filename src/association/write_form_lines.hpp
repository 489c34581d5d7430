// write_form_lines.hpp - lines read that are their own write form, so that the
// merge can copy their bytes instead of writing each anew.
//
// A line is its own write form when its bytes, from its first name character to its
// line end, are what writing its association as a file line gives (put_file_line()):
// ten name characters, none a NUL, then the date in plain decimal, day/month/year,
// and the line end right after it. The reader tells of the line it has just read,
// and of the run of buffered lines after it that repeat that line's date in write
// form; the merge takes as many of that run as its order lets go before the other
// input's line, and the rest are read as lines of their own. Every function here
// belongs to the thread that uses the reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "association/association.hpp"
#include "association/line_reader.hpp"

// Buffered lines that follow the last line read, each what writing the last line
// read with its own name would give: they repeat that line's date, which was in
// write form, and their names hold no NUL.
struct write_form_run {
  std::string_view bytes;     // whole lines, one after another
  std::size_t line_size = 0;  // of each: its ten name characters and the date's text
  date value{};               // the date they all carry
};

// The bytes of the last line `reader` read, when they are its write form; empty when
// they are not, or when that was not worked out (only the reader's in-block path
// works it out, and the build that reads through the C library never does). Valid
// until the next read.
inline std::string_view line_in_write_form(const line_reader& reader) noexcept {
  return {reader.write_form_line_, reader.write_form_size_};
}

// The run of lines in write form after the last line `reader` read, none of them
// taken yet. Takes nothing: take_lines() does. May be empty (always, in the build
// that reads through the C library).
write_form_run lines_in_write_form(line_reader& reader) noexcept;

// Takes the first `count` lines of `run` from `reader` and gives their bytes, valid
// until the next call on the reader; the next read gives the line after them.
// REQUIRES: lines_in_write_form() gave `run` with no read since, and `count` is at
// most its number of lines.
std::string_view take_lines(line_reader& reader, const write_form_run& run,
                            std::size_t count) noexcept;
