// Line reader over the block of a text_input. Two paths give the same result: a
// line whose date fits a window of the block is read from the window, its three
// numbers side by side when the line is in write form, a word at a time each
// otherwise; everything else is read byte by byte, which is the definition of the
// reading rules. The date the window gave is remembered, so that the lines after
// it that repeat it in write form can be copied as they stand (lines_in_write_form).
#include "association/line_reader.hpp"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

#include "association/line_writer.hpp"
#include "association/word_bits.hpp"
#include "association/write_form_lines.hpp"

namespace {

// The record layout the piecewise stores below rely on.
static_assert(sizeof(association::name) == 11);
static_assert(offsetof(association, date) == 12);
static_assert(offsetof(date, month) + sizeof(std::int32_t) == offsetof(date, year));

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

// What one "%d" directive did.
enum class number_read { none, stored, clamped };

// One "%d" directive: skips white space, then takes an optional sign and the run of
// digits after it. Stores nothing when no digit follows the sign (the sign stays
// taken) or the input ends first.
number_read read_number(text_input& input, std::int32_t& value) noexcept {
  skip_space(input);
  int c = input.peek();
  const bool negative = c == '-';
  if (c == '-' || c == '+') {
    input.advance();
    c = input.peek();
  }
  if (!is_digit(c)) {
    return number_read::none;
  }
  std::uint64_t magnitude = 0;
  do {
    if (magnitude < saturated_magnitude) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    input.advance();
    c = input.peek();
  } while (is_digit(c));

  // -2147483648 is the one magnitude past the largest value that fits.
  constexpr std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  const std::uint64_t limit = negative ? max + 1 : max;
  if (magnitude > limit) {
    value = negative ? std::numeric_limits<std::int32_t>::min()
                     : std::numeric_limits<std::int32_t>::max();
    return number_read::clamped;
  }
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return number_read::stored;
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

// One "%d" directive of the in-block path, at `p` in the buffered bytes: one to
// seven digits, which cannot overflow, after at most one blank, or after a sign.
// Gives the end of the digits, or null when the number is not of that form (the
// byte-by-byte reading then decides it).
//
// The digits are found and valued a word at a time (word_bits.hpp): their count
// varies from line to line, and a loop over them would end at a different place
// each time. A blank before them is read as a leading zero, which does not change
// the value, so that the word loaded at `p` serves either way; only a sign needs
// another load, behind a branch that clean data does not take.
inline const char* parse_field(const char* p, std::int32_t& value) noexcept {
  std::uint64_t word = load_little_word(p);
  const auto first = static_cast<unsigned char>(word);
  if (first == '-' || first == '+') [[unlikely]] {
    if (!is_digit(p[1])) {
      return nullptr;
    }
    const char* const end = parse_field(p + 1, value);
    value = first == '-' ? -value : value;
    return end;
  }
  const int blank = first == ' ' ? 1 : 0;
  word ^= static_cast<std::uint64_t>(blank) << 4;  // ' ' (0x20) becomes '0' (0x30)
  const int count = first_flagged_byte(nondigit_bytes(word));
  if (count <= blank || count == 8) {
    return nullptr;
  }
  value = static_cast<std::int32_t>(decimal_value(word, count));
  return p + count;
}

// The numbers of a line in write form, read side by side: at `text`, day, month
// and year in plain decimal (one to seven digits, no leading zero, no sign, no
// blank), a "/" right after the day and the month, and the line end right after
// the year, at `line_end` bytes from `text`. The sixteen bytes, as two words, are
// checked for a byte of another kind all at once, and where the slashes lie is
// gathered from both, so that the three numbers are read at once rather than
// each after the one before. (One path for every processor: SSE2's 16-byte
// comparisons gained on one shape of input only, docs/performance.md.) Stores
// the values and gives true, or gives false, having stored nothing, for anything
// else (the numbers are then read one by one). REQUIRES: the sixteen bytes at
// `text` may be read, and `line_end` is below 16.
inline bool parse_write_form_date(const char* text, int line_end, date& d) noexcept {
  const std::uint32_t before = (std::uint32_t{1} << line_end) - 1;
  const std::uint64_t low = load_little_word(text);
  const std::uint64_t high = load_little_word(text + 8);
  // Every byte of the date is a digit or "/", 0x30 to 0x39 or 0x2f; among those,
  // "/" alone has bit 4 clear.
  // The masks are in the machine's byte order, the words in little-endian order.
  const prefix_mask mask = prefix_masks.data()[line_end];
  const prefix_mask date_bytes{in_little_order(mask.low), in_little_order(mask.high)};
  if (((bytes_outside(low, '/', '9') & date_bytes.low) |
       (bytes_outside(high, '/', '9') & date_bytes.high)) != 0) {
    return false;
  }
  constexpr std::uint64_t bit_4 = 0x1010101010101010u;
  const std::uint32_t slashes =
      (flagged_bytes_mask((~low & bit_4) << 3) | flagged_bytes_mask((~high & bit_4) << 3) << 8) &
      before;
  // Exactly two slashes: clearing the lowest set bit twice leaves nothing, and
  // once does not (a bit trick, not a count: std::popcount is a library call on
  // processors told of no popcnt instruction).
  const std::uint32_t after_first = slashes & (slashes - 1);
  if (after_first == 0 || (after_first & (after_first - 1)) != 0) {
    return false;
  }
  const int first_slash = std::countr_zero(slashes);
  const int second_slash = std::countr_zero(slashes & (slashes - 1));
  const int starts[3] = {0, first_slash + 1, second_slash + 1};
  const int counts[3] = {first_slash, second_slash - first_slash - 1, line_end - second_slash - 1};
  std::uint32_t read[3];
  for (int i = 0; i < 3; ++i) {
    if (counts[i] < 1 || counts[i] > 7 || (counts[i] > 1 && text[starts[i]] == '0')) {
      return false;
    }
    read[i] = decimal_value(load_little_word(text + starts[i]), counts[i]);
  }
  d.day = static_cast<std::int32_t>(read[0]);
  d.month = static_cast<std::int32_t>(read[1]);
  d.year = static_cast<std::int32_t>(read[2]);
  return true;
}

// Stores a whole line: the ten name characters at `name`, their NUL and `d`.
// The record is written in the pieces the line writer reads it in (the first
// eight name characters, the last two with the NUL and the padding byte after it,
// the day, then month and year together), so that each of its loads is served by
// one store.
inline void store_line(association& out, const char* name, date d) noexcept {
#ifdef ASSOCIATIONS_WITHOUT_RECORD_PIECES
  // Built to store the record field by field.
  std::memcpy(out.name, name, association_name_length);
  out.name[association_name_length] = '\0';
  out.date = d;
  return;
#endif
  auto* const bytes = reinterpret_cast<unsigned char*>(&out);
  std::memcpy(bytes, name, 8);
  const unsigned char tail[4] = {static_cast<unsigned char>(name[8]),
                                 static_cast<unsigned char>(name[9]), 0, 0};
  std::memcpy(bytes + 8, tail, sizeof tail);
  out.date.day = d.day;
  const std::int32_t month_year[2] = {d.month, d.year};
  std::memcpy(&out.date.month, month_year, sizeof month_year);
}

}  // namespace

line_reader::line_reader(std::FILE* file) noexcept : input_(file), file_(file) {}

line_reader::line_reader(text_blocks blocks, std::FILE* file, std::int64_t regular_size,
                         std::uint64_t offset) noexcept
    : input_(blocks, file, regular_size, offset), file_(file) {}

int line_reader::error() const noexcept {
  return input_.error();
}

std::uint64_t line_reader::offset() const noexcept {
  return input_.offset();
}

std::uint64_t line_reader::line_number(std::uint64_t offset) const noexcept {
  return input_.line_number(offset);
}

bool line_reader::read_ahead() noexcept {
  input_.peek();
  return !failed();
}

// Whether `bytes` begins with a line that repeats the remembered date: after the
// name come the bytes the in-block path remembered from the last line read, up to
// that line's next name, and then a byte that ends a number and is not white
// space. Reading those bytes cannot come out otherwise than it did then: the line
// reads whole with the remembered date.
inline bool line_reader::begins_with_repeated_date(std::string_view bytes) const noexcept {
  static_assert(remembered_date::capacity == prefix_mask_bytes);
  if (last_.size == 0 || bytes.size() <= association_name_length + last_.size) {
    return false;
  }
  const char* const after_name = bytes.data() + association_name_length;
  const char next = after_name[last_.size];
  return same_prefix(after_name, last_.text, last_.size) && !is_space(next) && !is_digit(next);
}

// Fast path: a line whose text after the name has its line end among its first
// sixteen bytes, before the end of the buffered bytes, and whose numbers are each
// one to seven digits after at most one blank or after a sign. The
// line end is found first, from two words, so that where the next line begins
// does not wait for the numbers; they are read and checked against it after.
// Gives false, having taken and stored nothing, for anything else; the
// byte-by-byte reading then decides the line from the same position, so the two
// give the same result. The bytes after the name, up to the next line's name, are
// remembered with the date they gave.
bool line_reader::parse_line_in_block(association& out) noexcept {
#ifdef ASSOCIATIONS_WITHOUT_IN_BLOCK_READ
  // Built to read every line byte by byte.
  static_cast<void>(out);
  return false;
#endif
  constexpr int window = 16;
  static_assert(window + 8 <= static_cast<int>(text_input_padding));
  const std::string_view bytes = input_.buffered();
  if (bytes.size() <= association_name_length) {
    return false;
  }
  const char* const end = bytes.data() + bytes.size();
  const char* const text = bytes.data() + association_name_length;
  // The first "\n" in the window: the lowest zero byte of a word XOR "\n"s.
  constexpr std::uint64_t line_ends = 0x0a0a0a0a0a0a0a0au;
  const std::uint64_t low = zero_bytes(load_little_word(text) ^ line_ends);
  const int line_end =
      low != 0 ? first_flagged_byte(low)
               : 8 + first_flagged_byte(zero_bytes(load_little_word(text + 8) ^ line_ends));
  const char* const line_end_at = text + line_end;
  if (line_end == window || line_end_at >= end) {
    return false;
  }
  date d{};
  const char* p = line_end_at;
  // Whether the line is what writing it gives: its date in write form, and no NUL
  // among the name's ten characters, which writing would stop at. Asked of every
  // line while lines are in write form; after one that is not, only of every
  // seventeenth, so that a file of other forms does not pay for asking.
  bool write_form = false;
#ifndef ASSOCIATIONS_WITHOUT_WRITE_FORM_LINES
  if (write_form_skips_ == 0) {
    write_form = parse_write_form_date(text, line_end, d) &&
                 zero_bytes(load_word(bytes.data())) == 0 && bytes[8] != '\0' && bytes[9] != '\0';
    write_form_skips_ = write_form ? 0 : 16;
  } else {
    --write_form_skips_;
  }
#endif
  if (!write_form) {
    p = parse_field(text, d.day);
    if (p == nullptr || *p != '/') {
      return false;
    }
    p = parse_field(p + 1, d.month);
    if (p == nullptr || *p != '/') {
      return false;
    }
    p = parse_field(p + 1, d.year);
    if (p == nullptr) {
      return false;
    }
  }
  // The fields hold no line end, so they stop at the first one at the latest.
  assert(p <= line_end_at);
  // Between the year and the line end: a carriage return taken without a branch,
  // then any other white space.
  p += p != line_end_at && *p == '\r' ? 1 : 0;
  for (; p != line_end_at; ++p) {
    if (!is_space(*p)) {
      return false;
    }
  }
  // The next line's name: the first byte after the line end that is not white space.
  const char* next_name = line_end_at + 1;
  while (is_space(*next_name)) {
    ++next_name;
  }
  if (next_name == end) {
    return false;
  }
  const auto size = static_cast<std::size_t>(next_name - text);
  last_.size = size <= remembered_date::capacity ? size : 0;
  std::memcpy(last_.text, text, remembered_date::capacity);
  last_.value = d;
  last_.text_form = remembered_date::form::unknown;
  store_line(out, bytes.data(), d);
  if (write_form) {
    write_form_line_ = bytes.data();
    write_form_size_ = static_cast<std::size_t>(line_end_at + 1 - bytes.data());
  }
  input_.skip(static_cast<std::size_t>(next_name - bytes.data()));
  return true;
}

// One "%d" directive of the line that began at `line_offset`; a clamped value is
// kept for a warning when it is the first.
bool line_reader::read_number_field(std::int32_t& value, std::uint64_t line_offset) noexcept {
  const number_read read = read_number(input_, value);
  if (read == number_read::clamped && !first_clamped_.seen) {
    first_clamped_ = {true, line_offset, value};
  }
  return read != number_read::none;
}

// The definition: the fields of a line read byte by byte.
int line_reader::read_fields(association& out) noexcept {
  const std::uint64_t line_offset = input_.offset();
  // The record may run on into the next blocks, which its warnings come after.
  input_.keep_line_number_of(line_offset);
  const int name_count = read_name(input_, out.name);
  if (name_count == 0) {
    return association_read_end;
  }
  if (name_count < association_name_length || !read_number_field(out.date.day, line_offset)) {
    return 1;
  }
  if (!read_slash(input_) || !read_number_field(out.date.month, line_offset)) {
    return 2;
  }
  if (!read_slash(input_) || !read_number_field(out.date.year, line_offset)) {
    return 3;
  }
  skip_space(input_);
  return association_fields;
}

// A line parsed in the block when it can be, byte by byte otherwise.
int line_reader::read(association& out) noexcept {
  write_form_size_ = 0;
  // The in-block path stores the NUL with the name; storing it again would split
  // the piece the line writer loads.
  if (parse_line_in_block(out)) {
    return association_fields;
  }
  // What is remembered describes the last line read, or nothing.
  last_.size = 0;
  const int result = read_fields(out);
  out.name[association_name_length] = '\0';
  return result;
}

// Whether the remembered text is the write form of its date.
bool line_reader::repeated_date_is_write_form() noexcept {
  if (last_.text_form == remembered_date::form::unknown) {
    char form[longest_date_text];
    const char* const end = put_date_text<line_form::file_line>(form, last_.value);
    const bool same = static_cast<std::size_t>(end - form) == last_.size &&
                      std::memcmp(form, last_.text, last_.size) == 0;
    last_.text_form = same ? remembered_date::form::write : remembered_date::form::other;
  }
  return last_.text_form == remembered_date::form::write;
}

write_form_run lines_in_write_form(line_reader& reader) noexcept {
  const std::string_view bytes = reader.input_.buffered();
  const std::size_t line_size = association_name_length + reader.last_.size;
  std::size_t size = 0;
#ifdef ASSOCIATIONS_WITHOUT_VERBATIM_COPY
  // Built to read and write every line: the run is always empty.
  return {{bytes.data(), size}, line_size, reader.last_.value};
#endif
  // Asked only once a line repeats the date: most dates of a file in date order
  // repeat, but in some files none does.
  // (The views are made from their bounds: substr() checks them against a length
  // that is known to hold, with a call into the C++ runtime for the case that
  // cannot happen.)
  while (reader.begins_with_repeated_date({bytes.data() + size, bytes.size() - size})) {
    const char* const line = bytes.data() + size;
    if (zero_bytes(load_word(line)) != 0 || line[8] == '\0' || line[9] == '\0' ||
        !reader.repeated_date_is_write_form()) {
      break;
    }
    size += line_size;
  }
  return {{bytes.data(), size}, line_size, reader.last_.value};
}

std::string_view take_lines(line_reader& reader, const write_form_run& run,
                            std::size_t count) noexcept {
  const std::size_t size = count * run.line_size;
  assert(size <= run.bytes.size() && run.bytes.data() == reader.input_.buffered().data());
  reader.input_.skip(size);
  return {run.bytes.data(), size};
}
