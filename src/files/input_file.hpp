// input_file.hpp - an association file opened by name for reading, line by line.
#pragma once

#include <cstdio>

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

  // Reads the next line into `out`, as read_association() does.
  int read(association& out) noexcept { return reader_.read(out); }

  // Whether reading has failed with an error rather than reaching the end.
  bool failed() const noexcept { return reader_.failed(); }

  // Prints why reading failed. REQUIRES: failed().
  void report_failure() const noexcept;

  const char* name() const noexcept { return name_; }
  std::FILE* stream() const noexcept { return file_; }
  line_reader& reader() noexcept { return reader_; }

 private:
  const char* const name_;
  std::FILE* const file_;
  line_reader reader_;
};
