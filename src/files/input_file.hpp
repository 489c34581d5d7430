// input_file.hpp - an association file opened by name and read line by line, with
// a warning for each kind of data its reading leaves out or changes.
//
// The warnings, each given once per file at most, for the first line of its kind,
// as "associations: FILE:LINE: text" on standard error (see diagnostics.hpp):
//   - a line that does not read whole, which ends the file's data;
//   - a line dated earlier than the whole line before it;
//   - a number that does not fit 32 bits, with the value it was clamped to.
// LINE is that of the line's first character, worked out only when a warning is
// given. Warnings change nothing that is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

#include "association/association.hpp"
#include "association/line_reader.hpp"

class input_file {
 public:
  // Opens the file `name` for reading. When it cannot be opened, prints why and
  // ends the process with exit_status::file_failure.
  explicit input_file(const char* name) noexcept;
  // Closes the file.
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Reads ahead (waiting for the first bytes if need be); when the file cannot be
  // read, prints why and ends the process with exit_status::file_failure.
  void check_readable() noexcept;

  // Reads the next line into `out`, as read_association() does, and warns about
  // what the line leaves out or changes; a read that fails gives no warning.
  int read(association& out) noexcept {
    const std::uint64_t line_offset = reader_.offset();
    const int result = reader_.read(out);
    if (reader_.failed()) [[unlikely]] {
      // The line may have been cut short by the error, which is told instead.
      return result;
    }
    if (result == association_fields) {
      if (compare_associations(out, previous_) == -1) [[unlikely]] {
        warn_disorder(line_offset);
      }
      previous_ = out;
    } else if (result != association_read_end) {
      warn_incomplete(line_offset);
    }
    if (reader_.first_clamped().seen && !clamp_warned_) [[unlikely]] {
      warn_clamped();
    }
    return result;
  }

  // Whether reading has failed with an error rather than reaching the end.
  bool failed() const noexcept { return reader_.failed(); }

  // Prints why reading failed. REQUIRES: failed().
  void report_failure() const noexcept;

  const char* name() const noexcept { return name_; }
  std::FILE* stream() const noexcept { return file_; }
  line_reader& reader() noexcept { return reader_; }

 private:
  void warn_disorder(std::uint64_t line_offset) noexcept;
  void warn_incomplete(std::uint64_t line_offset) noexcept;
  void warn_clamped() noexcept;

  const char* const name_;
  std::FILE* const file_;
  line_reader reader_;
  // The last whole line; before the first, a date no line is earlier than.
  association previous_ = association_dated({std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::min()});
  bool disorder_warned_ = false;
  bool clamp_warned_ = false;
};
