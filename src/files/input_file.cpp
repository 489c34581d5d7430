#include "files/input_file.hpp"

#include <cerrno>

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

input_file::input_file(const char* name) noexcept
    : name_(name), file_(open_for_reading(name)), reader_(file_) {}

input_file::~input_file() {
  std::fclose(file_);
}

void input_file::check_readable() noexcept {
  if (!reader_.read_ahead()) {
    report_failure();
    end_process(exit_status::file_failure);
  }
}

void input_file::report_failure() const noexcept {
  report_system_error(name_, reader_.error());
}

void input_file::warn_disorder(std::uint64_t line_offset) noexcept {
  if (!disorder_warned_) {
    disorder_warned_ = true;
    warn(name_, reader_.line_number(line_offset),
         _("dated earlier than the line before it: the file is not in date order"));
  }
}

void input_file::warn_incomplete(std::uint64_t line_offset) noexcept {
  warn(name_, reader_.line_number(line_offset),
       _("not a whole line of a ten-character name and day/month/year; the rest of the file is "
         "left out"));
}

void input_file::warn_clamped() noexcept {
  clamp_warned_ = true;
  const line_reader::clamped_number& clamped = reader_.first_clamped();
  warn(name_, reader_.line_number(clamped.line_offset),
       _("a number does not fit 32 bits and is read as %d"), static_cast<int>(clamped.value));
}
