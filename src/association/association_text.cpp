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

// Numbers of up to this many digits are read by the fast path; they cannot overflow.
constexpr std::ptrdiff_t fast_digits = 9;

// A "%d" directive over the buffered bytes [p, end), which are followed by a NUL.
// Gives the end of the number, or null when the fast path cannot decide it: no
// digit, too many digits, or a number that may go on past `end`.
const char* parse_buffered_number(const char* p, const char* end, std::int32_t& value) noexcept {
  while (is_space(*p)) {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
  }
  const char* const digits = p;
  std::uint32_t magnitude = 0;
  while (is_digit(*p)) {
    magnitude = magnitude * 10 + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  if (p == digits || p - digits > fast_digits || p == end) {
    return nullptr;
  }
  value = negative ? -static_cast<std::int32_t>(magnitude) : static_cast<std::int32_t>(magnitude);
  return p;
}

// Fast path: a line whose every field converts and which ends, white space after
// it included, before the end of the buffered bytes. Gives false, having taken and
// stored nothing, for anything else; the byte-by-byte reader then decides the line
// from the same position, so the two give the same result.
//
// The bytes after the name, up to the next line's name, are remembered with the
// date they gave. When the next line repeats them exactly and is followed by a byte
// that ends a number and is not white space, it reads the same date: the reading of
// those bytes cannot come out otherwise.
bool read_buffered_line(text_input& input, association& out) noexcept {
  const std::string_view buffered = input.buffered();
  if (buffered.size() <= association_name_length) {
    return false;
  }
  const char* const end = buffered.data() + buffered.size();
  const char* const after_name = buffered.data() + association_name_length;
  text_memo& memo = input.memo;
  const char* p = after_name;
  if (memo.size != 0 && static_cast<std::size_t>(end - after_name) > memo.size &&
      std::memcmp(after_name, memo.text, memo.size) == 0 && !is_space(after_name[memo.size]) &&
      !is_digit(after_name[memo.size])) {
    p += memo.size;
  } else {
    std::int32_t day = 0;
    std::int32_t month = 0;
    std::int32_t year = 0;
    p = parse_buffered_number(p, end, day);
    if (p == nullptr || *p != '/') {
      return false;
    }
    p = parse_buffered_number(p + 1, end, month);
    if (p == nullptr || *p != '/') {
      return false;
    }
    p = parse_buffered_number(p + 1, end, year);
    if (p == nullptr) {
      return false;
    }
    while (is_space(*p)) {
      ++p;
    }
    if (p == end) {
      return false;
    }
    const auto size = static_cast<std::size_t>(p - after_name);
    memo.size = size <= text_memo::capacity ? size : 0;
    std::memcpy(memo.text, after_name, memo.size);
    memo.values[0] = day;
    memo.values[1] = month;
    memo.values[2] = year;
  }
  std::memcpy(out.name, buffered.data(), association_name_length);
  out.date = {memo.values[0], memo.values[1], memo.values[2]};
  input.skip(static_cast<std::size_t>(p - buffered.data()));
  return true;
}

int read_fields(text_input& input, association& out) noexcept {
  if (read_buffered_line(input, out)) {
    return association_fields;
  }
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

namespace {

// Writes the name of `a` and then the text `format` gives for its three numbers,
// which `output` remembers: consecutive lines often carry the same date.
template <typename Format>
void write_line(text_output& output, const association& a, const std::int32_t (&numbers)[3],
                Format format) noexcept {
  char* const begin = output.begin_write(longest_line);
  const std::size_t size = name_length(a);
  std::memcpy(begin, a.name, size);
  text_memo& memo = output.memo;
  if (memo.size == 0 || std::memcmp(memo.values, numbers, sizeof numbers) != 0) {
    char* const text_end = format(memo.text, numbers);
    memo.size = static_cast<std::size_t>(text_end - memo.text);
    std::memcpy(memo.values, numbers, sizeof numbers);
  }
  std::memcpy(begin + size, memo.text, memo.size);
  output.end_write(begin + size + memo.size);
}

}  // namespace

void write_association(text_output& output, association a) noexcept {
  const std::int32_t numbers[3] = {a.date.day, a.date.month, a.date.year};
  write_line(output, a, numbers, [](char* out, const std::int32_t(&n)[3]) noexcept {
    out = put_number(out, n[0]);
    *out++ = '/';
    out = put_number(out, n[1]);
    *out++ = '/';
    out = put_number(out, n[2]);
    *out++ = '\n';
    return out;
  });
}

void show_association(association a) noexcept {
  text_output& output = standard_output();
  const std::int32_t numbers[3] = {a.date.year, a.date.month, a.date.day};
  write_line(output, a, numbers, [](char* out, const std::int32_t(&n)[3]) noexcept {
    for (std::int32_t number : n) {
      *out++ = ' ';
      out = put_number(out, number);
    }
    *out++ = '\n';
    return out;
  });
  if (output.failed()) {
    end_process(exit_status::file_failure);
  }
}
