// line_writer.hpp - writing associations as text: the file line (name, then
// day/month/year) and the display line (name, year, month, day), and the one way
// the program writes a number.
#pragma once

#include <cstdint>

#include "association/association.hpp"
#include "association/text_stream.hpp"

// Writes `value` at `out` in plain decimal: a "-" before a negative value, no other
// sign, no leading zeros. Gives the end of what it wrote, at most 11 bytes.
char* put_decimal(char* out, std::int32_t value) noexcept;

// The two text forms of an association.
enum class line_form {
  // "%s%d/%d/%d\n": the name up to its NUL, then day/month/year and a line end.
  file_line,
  // "%s %d %d %d\n": the name up to its NUL, then a blank before each of year,
  // month and day, and a line end.
  display_line,
};

// Writes associations to a text_output in one form, fixed when it is made.
class line_writer {
 public:
  // Writes to `output`, which outlives this object, in `form`.
  line_writer(text_output& output, line_form form) noexcept : output_(output), form_(form) {}
  line_writer(const line_writer&) = delete;
  line_writer& operator=(const line_writer&) = delete;

  // Appends `a` as one line of this writer's form.
  void write(const association& a) noexcept;

  text_output& output() const noexcept { return output_; }

 private:
  // The text this writer gave for the last date it wrote, after the name.
  struct remembered_date {
    static constexpr std::size_t capacity = 40;
    date value{};
    std::size_t size = 0;  // 0: nothing remembered
    char text[capacity] = {};
  };

  text_output& output_;
  const line_form form_;
  remembered_date last_;
};
