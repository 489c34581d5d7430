// input_file.hpp - an association file opened by name and read line by line, with
// a warning for each kind of data its reading leaves out or changes.
//
// The warnings, each given once per file at most, for the first line of its kind,
// as "associations: FILE:LINE: text" on standard error (see diagnostics.hpp):
//   - a line that does not read whole, which ends the file's data;
//   - a line dated earlier than the whole line before it;
//   - a number that does not fit 32 bits, with the value it was clamped to.
// LINE is that of the line's first character. Warnings change nothing that is
// read, and each is given as its line is taken.
//
// The file is read ahead by a reading_stage (on a thread of its own where threads
// are used and the file is large enough); what a caller sees, and what is printed
// and when, is the same as if each line were read as it is taken.
//
// Threads: an input_file belongs to the thread that made it (the main thread),
// which alone calls its functions and prints its warnings.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "association/association.hpp"
#include "association/line_reader.hpp"
#include "association/write_form_lines.hpp"
#include "files/reading_stage.hpp"
#include "files/staged_batch.hpp"

class input_file {
 public:
  // Opens the file `name` for reading, and keeps each whole line's text in write
  // form and the lines in write form that follow it, for text() and
  // lines_in_write_form(), where `for_merge` (the merge's inputs). When the file
  // cannot be opened, prints why and ends the process with
  // exit_status::file_failure.
  explicit input_file(const char* name, bool for_merge = false) noexcept;
  // Stops the reading, then closes the file.
  ~input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Reads ahead (waiting for the first bytes if need be); when the file cannot be
  // read, prints why and ends the process with exit_status::file_failure.
  void check_readable() noexcept;

  // Reads the next line into `out`, as read_association() does, and warns about
  // what the line leaves out or changes; a read that fails gives no warning. Of a
  // line that does not read whole, only the fields it holds are the line's. After
  // the line that ended the file's data, gives association_read_end.
  [[gnu::always_inline]] int read(association& out) noexcept {
    if (run_left_ > 0) {
      text_begin_ = run_;
      text_size_ = run_line_size_;
      take_run_line(out);
      return association_fields;
    }
    if (batch_ == nullptr || next_ == batch_->count) [[unlikely]] {
      if (!next_batch()) {
        return final_read(out);
      }
    }
    if (next_warning_ < batch_->warning_count) [[unlikely]] {
      warn_about(next_);
    }
    const staged_line& line = batch_->lines[next_++];
    out = line.value;
    const staged_bytes bytes = bytes_.take(line);
    text_begin_ = bytes.text.data();
    text_size_ = bytes.text.size();
    run_ = bytes.run;
    run_left_ = line.run_count;
    run_line_size_ = line.run_line_size;
    run_date_ = line.value.date;
    return association_fields;
  }

  // The last whole line read, in write form, as a line_writer of the file line
  // writes it. Valid until the next call on this object. REQUIRES: for_merge.
  std::string_view text() const noexcept { return {text_begin_, text_size_}; }

  // The lines in write form that follow the last line read (see
  // lines_in_write_form()), none of them taken yet; and takes the
  // first `count` of them, giving their bytes, valid until the next call on this
  // object. The lines not taken are those the next reads give. REQUIRES: `count`
  // is at most the number of lines of `run`.
  write_form_run lines_in_write_form() const noexcept {
    return {{run_, run_left_ * run_line_size_}, run_line_size_, run_date_};
  }
  std::string_view take_lines(const write_form_run& run, std::size_t count) noexcept {
    assert(count <= run_left_);
    const std::string_view taken(run.bytes.data(), count * run.line_size);
    run_ += taken.size();
    run_left_ -= count;
    return taken;
  }

  // Whether reading has failed with an error rather than reaching the end.
  bool failed() const noexcept { return error_ != 0; }

  // Prints why reading failed. REQUIRES: failed().
  void report_failure() const noexcept;

  const char* name() const noexcept { return name_; }

  // The file's size when it was opened, where it is a regular file; -1 for any other.
  std::int64_t regular_size() const noexcept { return stage_.regular_size(); }
  std::FILE* stream() const noexcept { return file_.stream; }

 private:
  bool next_batch() noexcept;
  int final_read(association& out) noexcept;
  void take_run_line(association& out) noexcept;
  void warn_about(std::size_t index) noexcept;

  // The file, closed once the stage that reads it has stopped.
  struct open_file {
    std::FILE* const stream;
    ~open_file();
  };

  const char* const name_;
  const open_file file_;
  reading_stage stage_;
  // The batch being taken from: the index of its next line, of its next warning,
  // and where the next line's bytes lie.
  const staged_batch* batch_ = nullptr;
  std::size_t next_ = 0;
  std::size_t next_warning_ = 0;
  staged_bytes_reader bytes_;
  // Whether the final read of the last batch was taken.
  bool ended_ = false;
  int error_ = 0;
  // The last line's text, kept as two words: built as one string_view from the two
  // just stored, it was loaded across both stores, which waits for them to reach
  // the cache; as two words the main thread takes 0.91 to 0.94 of its time before,
  // where lines are not copied in runs.
  const char* text_begin_ = nullptr;
  std::size_t text_size_ = 0;
  // What is left of the lines in write form after the last line read.
  const char* run_ = nullptr;
  std::size_t run_left_ = 0;
  std::size_t run_line_size_ = 0;
  date run_date_{};
};
