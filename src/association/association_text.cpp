// Buffered line reader and writer. The reader applies the rules of
// "%10c%d/%d/%d\n" to the block a text_input holds: a fast path for a line that
// repeats a remembered date, one for a clean line wholly in the block, and a
// byte-by-byte path for everything else, each giving what the others would. The
// writer formats with std::to_chars into a text_output, remembering the last date.
// Lines that repeat the date of the last line read can be read, or copied to a
// writer as they are, by the fastest path alone.
#include "association/association_text.hpp"

#include <array>
#include <bit>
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

// For each prefix size up to 16, the two words (in the machine's own byte order)
// whose bytes are all ones over the prefix and zero after it.
struct prefix_mask {
  std::uint64_t low;
  std::uint64_t high;
};
constexpr auto prefix_masks = [] {
  std::array<prefix_mask, 17> masks{};
  for (std::size_t size = 0; size <= 16; ++size) {
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = 0xff;
    }
    const auto halves = std::bit_cast<std::array<std::uint64_t, 2>>(bytes);
    masks[size] = {halves[0], halves[1]};
  }
  return masks;
}();

std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Flags the zero bytes of `word`: the lowest flag set, if any, is at its first zero
// byte (flags above that one may be false, from the borrow).
template <typename Word>
constexpr Word zero_bytes(Word word) noexcept {
  constexpr Word ones = static_cast<Word>(0x0101010101010101u);
  constexpr Word highs = static_cast<Word>(0x8080808080808080u);
  return (word - ones) & ~word & highs;
}

// Whether the first `size` bytes of `a` and `b` agree. For sizes up to 16 it reads
// 16 bytes of each, which must be readable, and compares them under a mask.
bool same_bytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size > 16) {
    return std::memcmp(a, b, size) == 0;
  }
  const std::uint64_t low = (load_word(a) ^ load_word(b)) & prefix_masks[size].low;
  const std::uint64_t high = (load_word(a + 8) ^ load_word(b + 8)) & prefix_masks[size].high;
  return (low | high) == 0;
}

// Stores a whole line: the ten name characters at `name`, their NUL and `d`.
// The record is written in the pieces the line writer reads it in (the first
// eight name characters, the last two with the NUL and the padding byte after it,
// the day, then month and year together), so that each of its loads is served by
// one store.
inline void store_line(association& out, const char* name, date d) noexcept {
  auto* const bytes = reinterpret_cast<unsigned char*>(&out);
  std::memcpy(bytes, name, 8);
  const unsigned char tail[4] = {static_cast<unsigned char>(name[8]),
                                 static_cast<unsigned char>(name[9]), 0, 0};
  std::memcpy(bytes + 8, tail, sizeof tail);
  out.date.day = d.day;
  const std::int32_t month_year[2] = {d.month, d.year};
  std::memcpy(&out.date.month, month_year, sizeof month_year);
}

// Whether `buffered` begins with a line that repeats the remembered date: after
// the name come the bytes the fast path below remembered from the last line read,
// up to that line's next name, and then a byte that ends a number and is not white
// space. Reading those bytes cannot come out otherwise than it did then: the line
// reads whole with the remembered date.
inline bool begins_with_repeated_date(std::string_view buffered, const text_memo& memo) noexcept {
  if (memo.size == 0 || buffered.size() <= association_name_length + memo.size) {
    return false;
  }
  const char* const after_name = buffered.data() + association_name_length;
  const char next = after_name[memo.size];
  return same_bytes(after_name, memo.text, memo.size) && !is_space(next) && !is_digit(next);
}

// Fastest path: a line that repeats the remembered date.
inline bool read_repeated_line(text_input& input, association& out) noexcept {
  const std::string_view buffered = input.buffered();
  const text_memo& memo = input.memo;
  if (!begins_with_repeated_date(buffered, memo)) {
    return false;
  }
  store_line(out, buffered.data(), {memo.values[0], memo.values[1], memo.values[2]});
  input.skip(association_name_length + memo.size);
  return true;
}

char* put_number(char* out, std::int32_t value) noexcept {
  return std::to_chars(out, out + 11, value).ptr;
}

// The two forms of a date after the name, each giving the end of what it wrote
// (at most 37 bytes). Flattened: std::to_chars, left out of line, cost a fifth of
// a merge whose dates do not repeat.
//
// The write form: day/month/year in plain decimal, then the line end.
[[gnu::flatten]] char* put_write_date(char* out, std::int32_t day, std::int32_t month,
                                      std::int32_t year) noexcept {
  out = put_number(out, day);
  *out++ = '/';
  out = put_number(out, month);
  *out++ = '/';
  out = put_number(out, year);
  *out++ = '\n';
  return out;
}

// The display form: a blank before each of year, month and day, then the line end.
[[gnu::flatten]] char* put_display_date(char* out, std::int32_t day, std::int32_t month,
                                        std::int32_t year) noexcept {
  for (const std::int32_t number : {year, month, day}) {
    *out++ = ' ';
    out = put_number(out, number);
  }
  *out++ = '\n';
  return out;
}

// Longest remembered text whose lines copy_lines_of_same_date() copies: a name
// and this text fit in one 32-byte copy, which may read past the buffered bytes.
constexpr std::size_t copied_line_room = 32;
constexpr std::size_t copied_text_size = copied_line_room - association_name_length;
static_assert(copied_line_room <= text_input_padding);

// Whether the remembered text is the write form of its date.
bool is_write_form(const text_memo& memo) noexcept {
  char form[text_memo::capacity];
  const char* const end = put_write_date(form, memo.values[0], memo.values[1], memo.values[2]);
  return static_cast<std::size_t>(end - form) == memo.size &&
         std::memcmp(form, memo.text, memo.size) == 0;
}

// Fast path: a line whose every field converts and which ends, white space after
// it included, before the end of the buffered bytes. Gives false, having taken and
// stored nothing, for anything else; the byte-by-byte reader then decides the line
// from the same position, so the two give the same result. The bytes after the
// name, up to the next line's name, are remembered with the date they gave.
bool read_buffered_line(text_input& input, association& out) noexcept {
  const std::string_view buffered = input.buffered();
  if (buffered.size() <= association_name_length) {
    return false;
  }
  const char* const end = buffered.data() + buffered.size();
  const char* const after_name = buffered.data() + association_name_length;
  std::int32_t day = 0;
  std::int32_t month = 0;
  std::int32_t year = 0;
  const char* p = parse_buffered_number(after_name, end, day);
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
  text_memo& memo = input.memo;
  const auto size = static_cast<std::size_t>(p - after_name);
  memo.size = size <= text_memo::capacity ? size : 0;
  std::memcpy(memo.text, after_name, memo.size);
  memo.values[0] = day;
  memo.values[1] = month;
  memo.values[2] = year;
  memo.text_form = text_memo::form::unknown;
  store_line(out, buffered.data(), {day, month, year});
  input.skip(static_cast<std::size_t>(p - buffered.data()));
  return true;
}

// The fields of a line read byte by byte.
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

// The longest line either form can take: a name and three numbers of at most 11
// characters each, with their three separators and the line end.
constexpr std::size_t longest_line = sizeof(association::name) + 3 * 11 + 3 + 1;

// Room a line writer asks for: the name and the remembered text are copied whole,
// whatever their length, and the end is then set by their lengths.
constexpr std::size_t line_room = sizeof(association::name) + text_memo::capacity;
static_assert(line_room >= longest_line);
// The remembered text of either form: three numbers, their separators, the line end.
static_assert(text_memo::capacity >= 3 * 11 + 4);

// Every path but the fastest, kept out of line so that the fastest stays small
// enough to be inlined into the loops that read.
[[gnu::noinline]] int read_other_line(text_input& input, association& out) noexcept {
  // The fast path stores the NUL with the name; storing it again would split the
  // piece the line writer loads.
  if (read_buffered_line(input, out)) {
    return association_fields;
  }
  // What is remembered describes the last line read, or nothing.
  input.memo.size = 0;
  const int result = read_fields(input, out);
  out.name[association_name_length] = '\0';
  return result;
}

}  // namespace

int read_association(text_input& input, association& out) noexcept {
  return read_repeated_line(input, out) ? association_fields : read_other_line(input, out);
}

bool read_association_of_same_date(text_input& input, association& out) noexcept {
  return read_repeated_line(input, out);
}

std::size_t copy_lines_of_same_date(text_input& input, text_output& output) noexcept {
  // The remembered text is that of the last line read. When it is the write form
  // of its date, a line that repeats the date and whose name holds no NUL is
  // written as the very bytes it was read from.
  text_memo& memo = input.memo;
  if (memo.size == 0 || memo.size > copied_text_size || memo.text_form == text_memo::form::other) {
    return 0;
  }
  const std::size_t line_size = association_name_length + memo.size;
  std::size_t copied = 0;
  for (;;) {
    const std::string_view buffered = input.buffered();
    if (!begins_with_repeated_date(buffered, memo)) {
      break;
    }
    const char* const line = buffered.data();
    if (zero_bytes(load_word(line)) != 0 || line[8] == '\0' || line[9] == '\0') {
      break;
    }
    // Asked only once a line repeats the date: most dates of a file in date order
    // repeat, but in some files none does.
    if (memo.text_form == text_memo::form::unknown) {
      memo.text_form = is_write_form(memo) ? text_memo::form::write : text_memo::form::other;
    }
    if (memo.text_form == text_memo::form::other) {
      break;
    }
    char* const out = output.begin_write(copied_line_room);
    std::memcpy(out, line, copied_line_room);
    output.end_write(out + line_size);
    input.skip(line_size);
    ++copied;
  }
  return copied;
}

namespace {

// Length of a name's text (up to its first NUL, all eleven characters without
// one) from the record's first twelve bytes: `head` holds the first eight name
// characters, `tail` the last three and the padding byte, each in the order of
// the record's bytes.
inline std::size_t name_length(std::uint64_t head, std::uint32_t tail) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    if (const std::uint64_t in_head = zero_bytes(head); in_head != 0) {
      return static_cast<std::size_t>(std::countr_zero(in_head)) / 8;
    }
    // The padding byte stands for the end of an eleven-character name.
    const std::uint32_t in_tail = zero_bytes(tail & 0x00ffffffu);
    return 8 + static_cast<std::size_t>(std::countr_zero(in_tail)) / 8;
  } else {
    unsigned char name[12];
    std::memcpy(name, &head, sizeof head);
    std::memcpy(name + sizeof head, &tail, sizeof tail);
    std::size_t size = 0;
    while (size < 11 && name[size] != 0) {
      ++size;
    }
    return size;
  }
}

// Writes the name of `a` and then the text `format` gives for its day, month and
// year, which `output` remembers: consecutive lines often carry the same date.
// Every piece is read once, before anything is written.
template <typename Format>
void write_line(text_output& output, const association& a, Format format) noexcept {
  // The record is read in the pieces the line reader stores it in: the first eight
  // name characters, the last three with the padding byte, the day, then month and
  // year together.
  const auto* const bytes = reinterpret_cast<const unsigned char*>(&a);
  std::uint64_t head;
  std::uint32_t tail;
  std::int32_t day;
  std::int32_t month_year[2];
  std::memcpy(&head, bytes, sizeof head);
  std::memcpy(&tail, bytes + sizeof head, sizeof tail);
  std::memcpy(&day, &a.date.day, sizeof day);
  std::memcpy(month_year, &a.date.month, sizeof month_year);
  const std::size_t size = name_length(head, tail);
  char* const begin = output.begin_write(line_room);
  std::memcpy(begin, &head, sizeof head);
  std::memcpy(begin + sizeof head, &tail, sizeof tail);
  text_memo& memo = output.memo;
  if (memo.size == 0 || memo.values[0] != day ||
      std::memcmp(&memo.values[1], month_year, sizeof month_year) != 0) {
    memo.values[0] = day;
    std::memcpy(&memo.values[1], month_year, sizeof month_year);
    memo.size =
        static_cast<std::size_t>(format(memo.text, day, month_year[0], month_year[1]) - memo.text);
  }
  std::memcpy(begin + size, memo.text, sizeof memo.text);
  output.end_write(begin + size + memo.size);
}

}  // namespace

void write_association(text_output& output, association a) noexcept {
  write_line(output, a, put_write_date);
}

void show_association(association a) noexcept {
  text_output& output = standard_output();
  write_line(output, a, put_display_date);
  if (output.failed()) {
    end_process(exit_status::file_failure);
  }
}
