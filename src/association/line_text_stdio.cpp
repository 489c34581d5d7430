// Line reader and writer through the C library: one std::fscanf per line read, one
// std::snprintf per name or number written. Built with ASSOCIATIONS_STDIO_TEXT in
// place of line_reader.cpp and line_writer.cpp, as the reference the buffered
// reader and writer are measured against; the bytes read and written are the same.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "association/line_reader.hpp"
#include "association/line_writer.hpp"
#include "association/write_form_lines.hpp"

namespace {

// Numbers are read as long long, which the C library clamps to its own range (64
// bits on every machine, so that a number too large for 32 bits is told apart from
// one that fits where long has 32 bits), and then clamped to 32 bits.
std::int32_t clamp_to_int32(long long value) noexcept {
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// Length of the name's text: up to its first NUL, all eleven characters without one.
int name_length(const association& a) noexcept {
  const void* nul = std::memchr(a.name, '\0', sizeof a.name);
  return nul == nullptr ? static_cast<int>(sizeof a.name)
                        : static_cast<int>(static_cast<const char*>(nul) - a.name);
}

}  // namespace

// The text_input under the reader is never read; the C stream keeps its own buffer.
line_reader::line_reader(std::FILE* file) noexcept : input_(file), file_(file) {}

int line_reader::read(association& out) noexcept {
  long long day = 0;
  long long month = 0;
  long long year = 0;
  const std::uint64_t line_offset = file_offset_;
  int taken = 0;
  errno = 0;
  const int result =
      std::fscanf(file_, "%10c%lld/%lld/%lld\n%n", out.name, &day, &month, &year, &taken);
  // A whole line says how much it took; after any other the stream is asked.
  if (result == association_fields) {
    file_offset_ += static_cast<std::uint64_t>(taken);
  } else {
    const off_t position = ::ftello(file_);
    file_offset_ = position < 0 ? file_offset_ : static_cast<std::uint64_t>(position);
  }
  out.name[association_name_length] = '\0';
  if (result != association_fields && file_error_ == 0 && std::ferror(file_) != 0) {
    file_error_ = errno != 0 ? errno : EIO;
  }
  const long long values[] = {day, month, year};
  std::int32_t* const fields[] = {&out.date.day, &out.date.month, &out.date.year};
  for (int field = 0; field + 2 <= result; ++field) {
    *fields[field] = clamp_to_int32(values[field]);
    if (*fields[field] != values[field] && !first_clamped_.seen) {
      first_clamped_ = {true, line_offset, *fields[field]};
    }
  }
  return result;
}

std::uint64_t line_reader::line_number(std::uint64_t offset) const noexcept {
  return line_number_in_file(file_, offset);
}

int line_reader::error() const noexcept {
  return file_error_;
}

std::uint64_t line_reader::offset() const noexcept {
  return file_offset_;
}

bool line_reader::read_ahead() noexcept {
  errno = 0;
  const int c = std::getc(file_);
  if (c != EOF) {
    std::ungetc(c, file_);
  } else if (std::ferror(file_) != 0) {
    file_error_ = errno != 0 ? errno : EIO;
  }
  return !failed();
}

// Every line goes through std::fscanf and std::snprintf: none is copied (and
// line_in_write_form() is always empty, since nothing sets what it gives).
write_form_run lines_in_write_form(line_reader&) noexcept {
  return {};
}

std::string_view take_lines(line_reader&, const write_form_run&, std::size_t) noexcept {
  return {};
}

char* put_decimal(char* out, std::int32_t value) noexcept {
  // Eleven characters at most, and the NUL std::snprintf ends them with, which
  // does not belong at `out`.
  char text[12];
  const int size = std::snprintf(text, sizeof text, "%d", value);
  std::memcpy(out, text, static_cast<std::size_t>(size));
  return out + size;
}

char* put_file_line(char* out, const association& a) noexcept {
  const int size = std::snprintf(out, longest_line + 1, "%.*s", name_length(a), a.name);
  return put_date_text<line_form::file_line>(out + size, a.date);
}

char* line_text::put(char* out, const association& a) noexcept {
  static_assert(longest_line + 1 <= line_room);
  const int size = std::snprintf(out, longest_line + 1, "%.*s", name_length(a), a.name);
  return put_date_text(out + size, a.date, form_);
}

void line_writer::write(const association& a) noexcept {
  output_.commit(text_.put(output_.reserve(line_room), a));
}
