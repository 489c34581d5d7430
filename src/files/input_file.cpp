#include "files/input_file.hpp"

#include <cerrno>
#include <cstring>

#include "process/diagnostics.hpp"
#include "process/messages.hpp"

namespace {

// Opens `name` for reading ("r": a text mode here), or ends the process saying why.
std::FILE* open_for_reading(const char* name) noexcept {
  errno = 0;
  std::FILE* const file = std::fopen(name, "r");
  if (file == nullptr) {
    end_with_system_error(name, errno != 0 ? errno : ENOENT, exit_status::file_failure);
  }
  return file;
}

}  // namespace

input_file::input_file(const char* name, bool for_merge) noexcept
    : name_(name), file_{open_for_reading(name)}, stage_(file_.stream, for_merge) {}

input_file::open_file::~open_file() {
  std::fclose(stream);
}

void input_file::check_readable() noexcept {
  if (batch_ == nullptr) {
    next_batch();
  }
  if (batch_->unreadable) {
    report_system_error(name_, batch_->error);
    end_process(exit_status::file_failure);
  }
}

// Moves to the stage's next batch; gives false when there is no whole line left,
// the final read then to be taken.
bool input_file::next_batch() noexcept {
  if (batch_ != nullptr) {
    if (batch_->last) {
      return false;
    }
    stage_.give_back();
  }
  batch_ = &stage_.next_batch();
  next_ = 0;
  next_warning_ = 0;
  bytes_ = staged_bytes_reader(*batch_);
  return batch_->count > 0 || !batch_->last;
}

// The last batch's final read, which ended the file's data, with its warnings; after
// it, the end.
int input_file::final_read(association& out) noexcept {
  if (ended_) {
    return association_read_end;
  }
  ended_ = true;
  out = batch_->final_value;
  if (batch_->error != 0) {
    // The line may have been cut short by the error, which is told instead.
    error_ = batch_->error;
    return batch_->final_result;
  }
  if (next_warning_ < batch_->warning_count) {
    warn_about(batch_->count);
  }
  return batch_->final_result;
}

void input_file::take_run_line(association& out) noexcept {
  std::memcpy(out.name, run_, association_name_length);
  out.name[association_name_length] = '\0';
  out.date = run_date_;
  run_ += run_line_size_;
  --run_left_;
}

void input_file::report_failure() const noexcept {
  report_system_error(name_, error_);
}

// Gives the warnings of the line `index` of the batch, in the order they were found.
void input_file::warn_about(std::size_t index) noexcept {
  for (; next_warning_ < batch_->warning_count && batch_->warnings[next_warning_].index == index;
       ++next_warning_) {
    const staged_warning& warning = batch_->warnings[next_warning_];
    switch (warning.what) {
      case staged_warning::kind::out_of_order:
        warn(name_, warning.line_number,
             // TRANSLATORS: follows "FILE:LINE: "; its subject is that line.
             _("dated earlier than the line before it: the file is not in date order"));
        break;
      case staged_warning::kind::incomplete:
        warn(name_, warning.line_number,
             // TRANSLATORS: follows "FILE:LINE: "; its subject is that line, which
             // does not read as a ten-character name and a day/month/year date.
             _("not a whole line of a ten-character name and day/month/year; the rest of the "
               "file is left out"));
        break;
      case staged_warning::kind::clamped:
        // TRANSLATORS: follows "FILE:LINE: "; the number is on that line.
        warn(name_, warning.line_number, _("a number does not fit 32 bits and is read as %d"),
             static_cast<int>(warning.clamped_value));
        break;
    }
  }
}
