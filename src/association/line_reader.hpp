// line_reader.hpp - reading association file lines: ten name characters, then
// day/month/year.
//
// A line_reader owns the text_input of its file and what it remembers of the last
// line read. It reads by the rules of the C library's formatted input with the
// format "%10c%d/%d/%d\n" in the "C" locale:
//   - the ten name characters are taken as they come, white space and line ends
//     included, with nothing skipped before them;
//   - white space (blank, \t, \n, \v, \f, \r) is skipped before each number, which
//     is an optional "+" or "-" and a run of decimal digits;
//   - each "/" must follow its number directly;
//   - all white space after the year is consumed, so the next line's name begins at
//     the next character that is not white space.
// A number too large for 32 bits is stored clamped to -2147483648 or 2147483647,
// and the first one is kept for a warning.
//
// The byte-by-byte reading in line_reader.cpp is the written definition of these
// rules; the faster paths beside it each give exactly what it would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "association/association.hpp"
#include "io/text_stream.hpp"

// Result of a read when the input ends before the first name character.
inline constexpr int association_read_end = EOF;

// Number of fields of a whole file line.
inline constexpr int association_fields = 4;

// The merge's copy of lines that are their own write form (write_form_lines.hpp).
struct write_form_run;

// Not thread-safe: one thread at a time uses a reader (a reading stage's thread, or
// the thread that takes the stage's lines where it has none).
class line_reader {
 public:
  // Reads from `file`, which stays open for as long as this object is used and is
  // read through nothing else.
  explicit line_reader(std::FILE* file) noexcept;
#if !defined(ASSOCIATIONS_STDIO_TEXT)
  // Reads the bytes of `file` (a regular file of `regular_size` bytes) from `offset`
  // on, as `blocks` gives them, whose context must outlive this object: a text_input over
  // them (text_stream.hpp). Not in the build that reads through the C library.
  line_reader(text_blocks blocks, std::FILE* file, std::int64_t regular_size,
              std::uint64_t offset) noexcept;
#endif
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // Reads one line into `out`. Gives the number of fields stored (name, day,
  // month, year: association_fields for a whole line), or association_read_end
  // when the input ends before the first name character. Fields after the first
  // that fails keep their old values; of a name cut short, only the characters read
  // are new. Whatever the result, out.name[10] is set to NUL.
  int read(association& out) noexcept;

  // The input the reader reads, for one that takes the file's blocks as they stand
  // in its place. Nothing must then be read through this reader.
  text_input& input() noexcept {
    return input_;
  }

  // How many bytes of the file the reads have taken so far.
  std::uint64_t offset() const noexcept;

  // The file's size when it was opened, where it is a regular file; -1 for any other.
  std::int64_t regular_size() const noexcept {
    return input_.regular_size();
  }

  // The number of the line (counted from 1) that holds the byte at `offset`, for a
  // message; 0 when it is not known (see text_input::line_number()). Worked out
  // only when asked.
  std::uint64_t line_number(std::uint64_t offset) const noexcept;

  // The first number that did not fit 32 bits, which a read stored clamped: where
  // the line that held it began, and the value stored.
  struct clamped_number {
    bool seen = false;
    std::uint64_t line_offset = 0;
    std::int32_t value = 0;
  };
  const clamped_number& first_clamped() const noexcept {
    return first_clamped_;
  }

  // Reads ahead, waiting for the file's first bytes if need be, so that a file that
  // cannot be read shows it before any line is asked for. Gives !failed().
  bool read_ahead() noexcept;

  // True once reading has failed with an error rather than reaching the end of
  // the file; error() then gives the system's error number.
  bool failed() const noexcept {
    return error() != 0;
  }
  int error() const noexcept;

 private:
  friend std::string_view line_in_write_form(const line_reader& reader) noexcept;
  friend write_form_run lines_in_write_form(line_reader& reader) noexcept;
  friend std::string_view take_lines(line_reader& reader, const write_form_run& run,
                                     std::size_t count) noexcept;

  // What the last line read left to recognise its date by: the bytes after its
  // name, up to the next line's name, and the date they read as. Kept only for a
  // line read by the in-block path; empty after any other.
  struct remembered_date {
    static constexpr std::size_t capacity = 16;
    date value{};
    std::size_t size = 0;  // 0: nothing remembered
    // Whether `text` is the write form of `value`, worked out the first time it is
    // asked.
    enum class form : unsigned char { unknown, write, other };
    form text_form = form::unknown;
    char text[capacity] = {};
  };

  bool begins_with_repeated_date(std::string_view bytes) const noexcept;
  bool parse_line_in_block(association& out) noexcept;
  int read_fields(association& out) noexcept;
  bool read_number_field(std::int32_t& value, std::uint64_t line_offset) noexcept;
  bool repeated_date_is_write_form() noexcept;

  text_input input_;
  // The file itself, the error of a read made on it rather than through input_,
  // and the bytes whole lines took from it: the build that reads with the C
  // library's std::fscanf uses them.
  [[maybe_unused]] std::FILE* const file_;
  [[maybe_unused]] int file_error_ = 0;
  [[maybe_unused]] std::uint64_t file_offset_ = 0;
  remembered_date last_;
  // What line_in_write_form() gives (set only by the in-block path), and how many
  // lines of the in-block path are left before it asks again whether a line is in
  // write form.
  const char* write_form_line_ = nullptr;
  std::size_t write_form_size_ = 0;
  int write_form_skips_ = 0;
  clamped_number first_clamped_;
};
