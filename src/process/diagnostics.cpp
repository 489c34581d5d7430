#include "process/diagnostics.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "process/messages.hpp"

namespace {

bool warnings_shown = true;

constexpr std::size_t line_capacity = message_line_room;

// The text of the message line being gathered: only the main thread prints, one
// line at a time, and a buffer of 8 KiB is kept off its stack, which a small
// stack limit (ulimit -s) leaves little of.
char line_text[line_capacity + 1];

// One message line, gathered in place so that it goes out in one write. What does
// not fit is cut, and the line then ends with a mark that says so.
class message_line {
 public:
  message_line() noexcept { add(program_name).add(": "); }

  message_line& add(std::string_view text) noexcept {
    const std::size_t count = std::min(text.size(), room());
    end_ = std::copy_n(text.data(), count, end_);
    cut_ = cut_ || count < text.size();
    return *this;
  }

  // The digits from the last, with no call out of line (libc++'s std::to_chars
  // is in libc++.so.1, which the program does not load).
  message_line& add(std::uint64_t value) noexcept {
    char digits[20];
    char* first = digits + sizeof digits;
    do {
      *--first = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return add({first, static_cast<std::size_t>(digits + sizeof digits - first)});
  }

  // Appends `format` filled in with `arguments`, as far as it fits.
  message_line& add_formatted(const char* format, std::va_list arguments) noexcept {
    // vsnprintf stores at most room() bytes and a NUL, for which text_ keeps one
    // byte past the room; it gives the length the whole text would have.
    const int wanted = std::vsnprintf(end_, room() + 1, format, arguments);
    if (wanted > 0) {
      const std::size_t count = std::min(static_cast<std::size_t>(wanted), room());
      end_ += count;
      cut_ = cut_ || count < static_cast<std::size_t>(wanted);
    }
    return *this;
  }

  message_line& add_location(std::string_view file, std::uint64_t line) noexcept {
    add(file);
    if (line != 0) {
      add(":").add(line);
    }
    return add(": ");
  }

  // Ends the line, marked when something was cut, and writes it to standard
  // error, which the C library keeps unbuffered.
  void print() noexcept {
    if (cut_) {
      // The mark goes in place of the last bytes, from the start of a character
      // (of UTF-8, whose later bytes are 10xxxxxx), so that none is left half.
      char* mark = text_ + capacity - cut_mark.size();
      while (mark > text_ && (static_cast<unsigned char>(*mark) & 0xc0) == 0x80) {
        --mark;
      }
      end_ = std::copy_n(cut_mark.data(), cut_mark.size(), mark);
    }
    *end_++ = '\n';
    std::fwrite(text_, 1, static_cast<std::size_t>(end_ - text_), stderr);
  }

 private:
  // The room left for text: the byte after it is kept for the line end.
  std::size_t room() const noexcept { return static_cast<std::size_t>(text_ + capacity - end_); }

  static constexpr std::size_t capacity = line_capacity;
  static constexpr std::string_view cut_mark = "...";
  char* const text_ = line_text;
  char* end_ = text_;
  bool cut_ = false;
};

}  // namespace

void show_warnings(bool shown) noexcept {
  warnings_shown = shown;
}

void report(const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  message_line().add_formatted(format, arguments).print();
  va_end(arguments);
}

void report_about(std::string_view file, const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  message_line().add_location(file, 0).add_formatted(format, arguments).print();
  va_end(arguments);
}

void report_system_error(std::string_view file, int error) noexcept {
  message_line().add_location(file, 0).add(error_text(error)).print();
}

void report_output_error(int error) noexcept {
  report(_("write error on standard output: %s"), error_text(error));
}

void warn(std::string_view file, std::uint64_t line, const char* format, ...) noexcept {
  if (!warnings_shown) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  message_line().add_location(file, line).add_formatted(format, arguments).print();
  va_end(arguments);
}

void end_with_system_error(std::string_view file, int error, exit_status status) noexcept {
  report_system_error(file, error);
  end_process(status);
}
