#include "process/diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

bool warnings_shown = true;

// One message line, gathered in place so that it goes out in one write. What does
// not fit is cut (names are the program's own, far shorter).
class message_line {
 public:
  message_line() noexcept { add(program_name); }

  message_line& add(std::string_view text) noexcept {
    const std::size_t count = text.size() < room() ? text.size() : room();
    end_ = std::copy_n(text.data(), count, end_);
    return *this;
  }

  message_line& add(std::uint64_t value) noexcept {
    end_ = std::to_chars(end_, text_ + capacity, value).ptr;
    return *this;
  }

  // Ends the line and writes it to standard error, which the C library keeps
  // unbuffered.
  void print() noexcept {
    *end_++ = '\n';
    std::fwrite(text_, 1, static_cast<std::size_t>(end_ - text_), stderr);
  }

 private:
  // The last byte of text_ is kept for the line end.
  std::size_t room() const noexcept { return static_cast<std::size_t>(text_ + capacity - end_); }

  static constexpr std::size_t capacity = 8192;
  char text_[capacity + 1];
  char* end_ = text_;
};

}  // namespace

void show_warnings(bool shown) noexcept {
  warnings_shown = shown;
}

void report(std::string_view text) noexcept {
  message_line().add(": ").add(text).print();
}

void report(std::string_view file, std::string_view text, std::string_view more) noexcept {
  message_line().add(": ").add(file).add(": ").add(text).add(more).print();
}

void report_system_error(std::string_view file, int error) noexcept {
  report(file, std::strerror(error));
}

void report_output_error(int error) noexcept {
  message_line().add(": write error on standard output: ").add(std::strerror(error)).print();
}

void warn(std::string_view file, std::uint64_t line, std::string_view text) noexcept {
  if (!warnings_shown) {
    return;
  }
  message_line message;
  message.add(": ").add(file);
  if (line != 0) {
    message.add(":").add(line);
  }
  message.add(": ").add(text).print();
}

void end_with_system_error(std::string_view file, int error, exit_status status) noexcept {
  report_system_error(file, error);
  end_process(status);
}
