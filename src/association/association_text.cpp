// Buffered line reader and writer: the rules of "%10c%d/%d/%d\n" applied byte by
// byte to a text_input, and lines formatted with std::to_chars into a text_output.
#include "association/association_text.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "process/exit_status.hpp"

namespace {

// The white space of the "C" locale: blank, \t, \n, \v, \f and \r.
constexpr bool is_space(int c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}

// Takes every white-space byte from the front of `input`.
void skip_space(text_input& input) noexcept {
  while (is_space(input.peek())) {
    input.advance();
  }
}

// Once a magnitude passes this it is out of range whatever follows, so it stops
// growing: the value is clamped, and the digits still have to be taken.
constexpr std::uint64_t saturated_magnitude = std::uint64_t{1} << 32;

// One "%d" directive: skips white space, then takes an optional sign and the run of
// digits after it. Gives false, storing nothing, when no digit follows the sign (the
// sign stays taken) or the input ends first.
bool read_number(text_input& input, std::int32_t& value) noexcept {
  skip_space(input);
  int c = input.peek();
  const bool negative = c == '-';
  if (c == '-' || c == '+') {
    input.advance();
    c = input.peek();
  }
  if (!is_digit(c)) {
    return false;
  }
  std::uint64_t magnitude = 0;
  do {
    if (magnitude < saturated_magnitude) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    input.advance();
    c = input.peek();
  } while (is_digit(c));

  constexpr std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  if (negative) {
    value = magnitude > max ? std::numeric_limits<std::int32_t>::min()
                            : -static_cast<std::int32_t>(magnitude);
  } else {
    value = magnitude > max ? std::numeric_limits<std::int32_t>::max()
                            : static_cast<std::int32_t>(magnitude);
  }
  return true;
}

// The literal "/": it must be the very next byte, and is left in place otherwise.
bool read_slash(text_input& input) noexcept {
  if (input.peek() != '/') {
    return false;
  }
  input.advance();
  return true;
}

// The "%10c" directive. Gives the number of characters stored, 0 to 10.
int read_name(text_input& input, char* name) noexcept {
  const std::string_view buffered = input.buffered();
  if (buffered.size() >= association_name_length) {
    std::memcpy(name, buffered.data(), association_name_length);
    input.skip(association_name_length);
    return association_name_length;
  }
  int count = 0;
  for (; count < association_name_length; ++count) {
    const int c = input.peek();
    if (c == EOF) {
      break;
    }
    name[count] = static_cast<char>(c);
    input.advance();
  }
  return count;
}

int read_fields(text_input& input, association& out) noexcept {
  const int name_count = read_name(input, out.name);
  if (name_count == 0) {
    return association_read_end;
  }
  if (name_count < association_name_length || !read_number(input, out.date.day)) {
    return 1;
  }
  if (!read_slash(input) || !read_number(input, out.date.month)) {
    return 2;
  }
  if (!read_slash(input) || !read_number(input, out.date.year)) {
    return 3;
  }
  skip_space(input);
  return association_fields;
}

// The name's text: its characters up to the first NUL, all eleven when there is none.
std::size_t name_size(const association& a) noexcept {
  const void* nul = std::memchr(a.name, '\0', sizeof a.name);
  return nul == nullptr ? sizeof a.name
                        : static_cast<std::size_t>(static_cast<const char*>(nul) - a.name);
}

// The longest line either form can take: a name and three numbers of at most 11
// characters each, with their three separators and the line end.
constexpr std::size_t longest_line = sizeof(association::name) + 3 * 11 + 3 + 1;

char* put_number(char* out, std::int32_t value) noexcept {
  return std::to_chars(out, out + 11, value).ptr;
}

}  // namespace

int read_association(text_input& input, association& out) noexcept {
  const int result = read_fields(input, out);
  out.name[association_name_length] = '\0';
  return result;
}

void write_association(text_output& output, association a) noexcept {
  char* const begin = output.begin_write(longest_line);
  const std::size_t size = name_size(a);
  std::memcpy(begin, a.name, size);
  char* out = put_number(begin + size, a.date.day);
  *out++ = '/';
  out = put_number(out, a.date.month);
  *out++ = '/';
  out = put_number(out, a.date.year);
  *out++ = '\n';
  output.end_write(out);
}

void show_association(association a) noexcept {
  text_output& output = standard_output();
  char* const begin = output.begin_write(longest_line);
  const std::size_t size = name_size(a);
  std::memcpy(begin, a.name, size);
  char* out = begin + size;
  *out++ = ' ';
  out = put_number(out, a.date.year);
  *out++ = ' ';
  out = put_number(out, a.date.month);
  *out++ = ' ';
  out = put_number(out, a.date.day);
  *out++ = '\n';
  output.end_write(out);
  if (output.failed()) {
    end_process(exit_status::file_failure);
  }
}
