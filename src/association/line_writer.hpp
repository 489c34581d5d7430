// line_writer.hpp - writing associations as text: the file line (name, then
// day/month/year) and the display line (name, year, month, day), each defined once
// here as data, and the one way the program writes a number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "association/association.hpp"
#include "io/text_stream.hpp"

// Writes `value` at `out` in plain decimal: a "-" before a negative value, no other
// sign, no leading zeros. Gives the end of what it wrote, at most 11 bytes.
char* put_decimal(char* out, std::int32_t value) noexcept;

// The two text forms of an association: the name up to its NUL, then the date's
// text as line_layout_of() lays it out. Every place that dispatches on a form
// switches over it with no default, so that a new form is a compile error at each
// place that must learn it.
enum class line_form {
  // "%s%d/%d/%d\n": day/month/year and a line end.
  file_line,
  // "%s %d %d %d\n": a blank before each of year, month and day, and a line end.
  display_line,
};

// What a form writes after the name: each of three date fields, in this order, in
// plain decimal (put_decimal()) after its separator ('\0': none), then "\n".
struct line_layout {
  std::int32_t date::*fields[3];
  char separators[3];
};

// Whether `value` is a form's number (the forms are numbered from 0 in the order
// above): a switch that names every form, so that a new form does not build until
// it is named here too.
constexpr bool is_line_form_number(int value) noexcept {
  switch (static_cast<line_form>(value)) {
    case line_form::file_line:
    case line_form::display_line:
      return true;
  }
  return false;
}

// How many forms there are: the first number that is no form's.
constexpr std::size_t line_form_count() noexcept {
  int count = 0;
  while (is_line_form_number(count)) {
    ++count;
  }
  return static_cast<std::size_t>(count);
}
static_assert(line_form_count() > 0, "every form is named in is_line_form_number()");

// The forms numbered `Numbers`, in that order.
template <std::size_t... Numbers>
constexpr std::array<line_form, sizeof...(Numbers)> line_forms_numbered(
    std::index_sequence<Numbers...>) noexcept {
  return {static_cast<line_form>(Numbers)...};
}

// Every form, in the order of their numbers, for the code and the tests that go
// through them all: derived from the enumeration, so that none is left out.
inline constexpr std::array<line_form, line_form_count()> every_line_form =
    line_forms_numbered(std::make_index_sequence<line_form_count()>());

// The one place the forms' fields and separators are defined.
constexpr line_layout line_layout_of(line_form form) noexcept {
  switch (form) {
    case line_form::file_line:
      return {{&date::day, &date::month, &date::year}, {'\0', '/', '/'}};
    case line_form::display_line:
      return {{&date::year, &date::month, &date::day}, {' ', ' ', ' '}};
  }
  return {};  // not reached: the switch names every form
}

// The longest text after the name either form can take: three numbers of at most
// 11 characters each, three separators and the line end.
inline constexpr std::size_t longest_date_text = 3 * 11 + 3 + 1;
// The number of the most characters is the least one.
static_assert(longest_date_text == 3 * (sizeof "-2147483648" - 1) + 3 + 1,
              "room for three numbers of the most characters");

// Writes the text of `Form` after the name for `d` at `out`; gives its end, at most
// longest_date_text bytes on. Flattened: std::to_chars, left out of line, cost a
// fifth of a merge whose dates do not repeat.
template <line_form Form>
[[gnu::flatten]] inline char* put_date_text(char* out, date d) noexcept;

// Writes the text of `Form` for the fields `First` to `Last` of `d` at `out`, each
// after its separator, and the line end after the third; gives its end. The pieces
// put_date_text() is made of, for a writer that keeps the text of the leading
// fields.
template <line_form Form, int First, int Last>
[[gnu::flatten]] inline char* put_date_fields(char* out, date d) noexcept {
  constexpr line_layout layout = line_layout_of(Form);
  const auto put_field = [&]<int field>() {
    if constexpr (field >= First && field <= Last) {
      if constexpr (layout.separators[field] != '\0') {
        *out++ = layout.separators[field];
      }
      out = put_decimal(out, d.*layout.fields[field]);
      if constexpr (field == 2) {
        *out++ = '\n';
      }
    }
  };
  put_field.template operator()<0>();
  put_field.template operator()<1>();
  put_field.template operator()<2>();
  return out;
}

template <line_form Form>
[[gnu::flatten]] inline char* put_date_text(char* out, date d) noexcept {
  return put_date_fields<Form, 0, 2>(out, d);
}

// The same for a form known only when the program runs.
inline char* put_date_text(char* out, date d, line_form form) noexcept {
  switch (form) {
    case line_form::file_line:
      return put_date_text<line_form::file_line>(out, d);
    case line_form::display_line:
      return put_date_text<line_form::display_line>(out, d);
  }
  return out;  // not reached: the switch names every form
}

// The longest line either form can take: eleven name characters and the longest
// date text.
inline constexpr std::size_t longest_line = 11 + longest_date_text;
static_assert(longest_line == sizeof association::name + longest_date_text,
              "room for the name's eleven characters and the longest date text");

// Writes `a` at `out` as a file line, as a line_writer of that form does; gives its
// end, at most longest_line bytes on. REQUIRES: 16 bytes from `out` may be written
// whatever the name's length.
char* put_file_line(char* out, const association& a) noexcept;

// The most bytes line_text::put() may write from where it is told to, whatever
// the line: the name's twelve bytes copied whole and a remembered date text of
// forty, of which only the line's own are kept.
inline constexpr std::size_t line_room = 8 + 4 + 40;

// The text of associations in one form, fixed when it is made, which remembers the
// text of the last date it wrote twice running, and of the leading two fields of
// the form (the display line's year and month) that the last lines shared: what it
// gives for a record is the same whatever it wrote before. Used by one thread.
class line_text {
 public:
  explicit line_text(line_form form) noexcept : form_(form) {}

  // Writes `a` at `out` as one line of this form, touching at most line_room bytes
  // from `out`; gives the line's end.
  char* put(char* out, const association& a) noexcept;

  line_form form() const noexcept { return form_; }

 private:
  // The last date written and, once it was written twice running, the text this
  // writer gave for it, after the name.
  struct remembered_date {
    static constexpr std::size_t capacity = 40;
    date value{};
    std::size_t size = 0;  // 0: no text remembered
    char text[capacity] = {};
  };

  // The values of the form's two leading fields that the last line written had and,
  // once a second line in a row had them, their text with their separators.
  struct remembered_fields {
    static constexpr std::size_t capacity = 24;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::size_t size = 0;  // 0: no text remembered
    char text[capacity] = {};
  };

  template <line_form Form>
  char* put_in(char* out, const association& a) noexcept;

  const line_form form_;
  remembered_date last_;
  remembered_fields leading_;
};

// Writes associations to a text_output in one form, fixed when it is made. Made by
// the code that runs the output, for as long as it writes in that form; used by
// one thread.
class line_writer {
 public:
  // Writes to `output`, which outlives this object, in `form`.
  line_writer(text_output& output, line_form form) noexcept : output_(output), text_(form) {}
  line_writer(const line_writer&) = delete;
  line_writer& operator=(const line_writer&) = delete;

  // Appends `a` as one line of this writer's form.
  void write(const association& a) noexcept;

  text_output& output() const noexcept { return output_; }
  line_form form() const noexcept { return text_.form(); }

 private:
  text_output& output_;
  line_text text_;
};
