#include "files/input_file.hpp"

#include <cerrno>

#include "process/diagnostics.hpp"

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
