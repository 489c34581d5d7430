// association_text.hpp - the two text forms of an association: the file line
// (name, then day/month/year) and the display line (name, year, month, day).
//
// The file line is read by the rules of the C library's formatted input with the
// format "%10c%d/%d/%d\n" in the "C" locale:
//   - the ten name characters are taken as they come, white space and line ends
//     included, with nothing skipped before them;
//   - white space (blank, \t, \n, \v, \f, \r) is skipped before each number, which
//     is an optional "+" or "-" and a run of decimal digits;
//   - each "/" must follow its number directly;
//   - all white space after the year is consumed, so the next line's name begins at
//     the next character that is not white space.
// A number too large for 32 bits is stored clamped to -2147483648 or 2147483647.
#pragma once

#include "association/association.hpp"
#include "association/text_stream.hpp"

// Result of read_association when the input ends before the first name character.
inline constexpr int association_read_end = EOF;

// Number of fields of a whole file line.
inline constexpr int association_fields = 4;

// Reads one file line from `input` into `out`. Gives the number of fields stored
// (name, day, month, year: 4 for a whole line), or association_read_end when the
// input ends before the first name character. Fields after the first that fails
// keep their old values; of a name cut short, only the characters read are new.
// Whatever the result, out.name[10] is set to NUL. Never ends the process.
int read_association(text_input& input, association& out) noexcept;

// Reads the next line into `out` when it is recognised at once as a whole line
// that carries the date of the last line read from `input`, storing exactly what
// read_association would, and gives true; gives false, having taken and stored
// nothing, otherwise (the line may still be such a line). Never reads the file.
bool read_association_of_same_date(text_input& input, association& out) noexcept;

// Copies to `output` a run of the lines that follow in `input`, possibly empty:
// lines already buffered that each carry the date of the last line read from
// `input` and are already in write form, so that copying them writes what
// read_association and write_association would. Stops before the first line it
// cannot tell to be such a line, which is left to be read. Gives the number of
// lines copied. Never reads the file.
std::size_t copy_lines_of_same_date(text_input& input, text_output& output) noexcept;

// Writes `a` to `output` as a file line: the name up to its NUL, then
// day/month/year in plain decimal, then "\n".
void write_association(text_output& output, association a) noexcept;

// Prints `a` on standard output as a display line: the name up to its NUL, a blank,
// year, month and day separated by blanks, then "\n". When standard output cannot
// be written, ends the process with exit_status::file_failure.
void show_association(association a) noexcept;
