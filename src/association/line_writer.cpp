// Line writer: the name copied as a whole, the date formatted with std::to_chars
// (with libc++, by put_decimal's own loop) once for a run of lines that carry it.
#include "association/line_writer.hpp"

#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>

#include "association/word_bits.hpp"

namespace {

// The record layout the piecewise loads below rely on.
static_assert(sizeof(association::name) == 11);
static_assert(offsetof(association, date) == 12);
static_assert(offsetof(date, month) + sizeof(std::int32_t) == offsetof(date, year));

// Length of a name's text (up to its first NUL, all eleven characters without
// one) from the record's first twelve bytes: `head` holds the first eight name
// characters, `tail` the last three and the padding byte, each in the order of
// the record's bytes.
inline std::size_t name_length(std::uint64_t head, std::uint32_t tail) noexcept {
  head = in_little_order(head);
  tail = in_little_order(tail);
  if (const std::uint64_t in_head = zero_bytes(head); in_head != 0) {
    return static_cast<std::size_t>(first_flagged_byte(in_head));
  }
  // The padding byte stands for the end of an eleven-character name.
  return 8 + static_cast<std::size_t>(first_flagged_byte(zero_bytes(tail & 0x00ffffffu)));
}

}  // namespace

// libstdc++'s std::to_chars for integers is inline; libc++ 14 keeps its digits'
// code out of line, in libc++.so.1, which the program then has to load (it loads
// the C library alone). With libc++ the digits are written here, from the last.
char* put_decimal(char* out, std::int32_t value) noexcept {
#if defined(_LIBCPP_VERSION)
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  std::size_t digits = 1;
  for (std::uint32_t rest = magnitude; rest >= 10; rest /= 10) {
    ++digits;
  }
  char* const end = out + digits;
  char* digit = end;
  do {
    *--digit = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
#else
  return std::to_chars(out, out + 11, value).ptr;
#endif
}

char* put_file_line(char* out, const association& a) noexcept {
  std::uint64_t head;
  std::uint32_t tail;
  std::memcpy(&head, a.name, sizeof head);
  std::memcpy(&tail, a.name + sizeof head, sizeof tail);
  // The name is copied whole, and the date written from the end of its text.
  std::memcpy(out, &head, sizeof head);
  std::memcpy(out + sizeof head, &tail, sizeof tail);
  return put_date_text<line_form::file_line>(out + name_length(head, tail), a.date);
}

// Writes the name and then the text of this writer's form for the date, which it
// remembers: consecutive lines often carry the same date, and more often the same
// leading fields (the display line's year and month). Every piece of the record is
// read once, before anything is written, in the pieces the line reader stores it
// in: the first eight name characters, the last three with the padding byte, the
// day, then month and year together.
template <line_form Form>
inline char* line_text::put_in(char* begin, const association& a) noexcept {
  static_assert(remembered_date::capacity >= longest_date_text);
  static_assert(remembered_fields::capacity >= 2 * 12);
  constexpr line_layout layout = line_layout_of(Form);
  const auto* const bytes = reinterpret_cast<const unsigned char*>(&a);
  std::uint64_t head;
  std::uint32_t tail;
  date d;
#ifndef ASSOCIATIONS_WITHOUT_RECORD_PIECES
  std::int32_t month_year[2];
#endif
  std::memcpy(&head, bytes, sizeof head);
  std::memcpy(&tail, bytes + sizeof head, sizeof tail);
#ifdef ASSOCIATIONS_WITHOUT_RECORD_PIECES
  // Built to load the date field by field.
  d = a.date;
#else
  std::memcpy(&d.day, &a.date.day, sizeof d.day);
  std::memcpy(month_year, &a.date.month, sizeof month_year);
  d.month = month_year[0];
  d.year = month_year[1];
#endif
  const std::size_t size = name_length(head, tail);
  // The name and the remembered texts are copied whole, whatever their length, and
  // the end is then set by their lengths: every byte touched lies in the room.
  constexpr std::size_t room = sizeof head + sizeof tail + remembered_date::capacity;
  static_assert(room == line_room);
  static_assert(sizeof head + sizeof tail + remembered_fields::capacity + 13 <= room);
  assert(size + sizeof last_.text <= room && sizeof head + sizeof tail <= room);
  std::memcpy(begin, &head, sizeof head);
  std::memcpy(begin + sizeof head, &tail, sizeof tail);
  char* const text = begin + size;
#ifndef ASSOCIATIONS_WITHOUT_WRITER_DATE
  if (last_.size != 0 && last_.value.day == d.day && last_.value.month == d.month &&
      last_.value.year == d.year) {
    std::memcpy(text, last_.text, sizeof last_.text);
    return text + last_.size;
  }
#endif
  // A new date is written in place, its leading fields copied where the lines
  // before had them too. A text is remembered only once it comes again: the copy
  // into the memo waits for the bytes just stored, which lines that never repeat
  // would pay on every line.
#ifdef ASSOCIATIONS_WITHOUT_WRITER_FIELDS
  // Built to write every date's fields anew.
  static_cast<void>(layout);
  char* const end = put_date_fields<Form, 0, 2>(text, d);
#else
  const std::int32_t first = d.*layout.fields[0];
  const std::int32_t second = d.*layout.fields[1];
  const bool same_leading = leading_.first == first && leading_.second == second;
  char* end;
  if (same_leading && leading_.size != 0) {
    std::memcpy(text, leading_.text, sizeof leading_.text);
    end = put_date_fields<Form, 2, 2>(text + leading_.size, d);
  } else {
    char* const leading_end = put_date_fields<Form, 0, 1>(text, d);
    if (same_leading) {
      leading_.size = static_cast<std::size_t>(leading_end - text);
      std::memcpy(leading_.text, text, sizeof leading_.text);
    } else {
      leading_ = {first, second, 0, {}};
    }
    end = put_date_fields<Form, 2, 2>(leading_end, d);
  }
#endif
#ifndef ASSOCIATIONS_WITHOUT_WRITER_DATE
  if (last_.value.day == d.day && last_.value.month == d.month && last_.value.year == d.year) {
    last_.size = static_cast<std::size_t>(end - text);
    std::memcpy(last_.text, text, sizeof last_.text);
  } else {
    last_.value = d;
    last_.size = 0;
  }
#endif
  return end;
}

[[gnu::flatten]] char* line_text::put(char* out, const association& a) noexcept {
  switch (form_) {
    case line_form::file_line:
      return put_in<line_form::file_line>(out, a);
    case line_form::display_line:
      return put_in<line_form::display_line>(out, a);
  }
  return out;  // not reached: the switch names every form
}

// Out of line, with the line's text flattened into it, as the loops that write
// lines inline it whole.
[[gnu::flatten]] void line_writer::write(const association& a) noexcept {
  output_.commit(text_.put(output_.reserve(line_room), a));
}
