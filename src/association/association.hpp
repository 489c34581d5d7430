// association.hpp - the association record (a short name and a date) and the one
// ordering of associations, by date alone.
#pragma once

#include <cstdint>

// A calendar date as three plain integers. Never validated or normalised: every
// combination of values is a date (day 0, month 13 and negative years included).
struct date {
  std::int32_t day;
  std::int32_t month;
  std::int32_t year;
};

// Length of a name's text; `name` holds it followed by a terminating NUL.
inline constexpr int association_name_length = 10;

// A name of at most ten characters paired with a date. A plain value without
// pointers: copying it copies all of it.
struct association {
  char name[association_name_length + 1];
  struct date date;
};

// Orders `a` and `b` by date alone (year, then month, then day, each a signed
// comparison); names play no part. Gives exactly -1 when `a` is earlier, 1 when it
// is later and 0 when the three date fields are equal.
constexpr int compare_associations(association a, association b) noexcept {
  if (a.date.year < b.date.year) {
    return -1;
  }
  if (a.date.year != b.date.year) {
    return 1;
  }
  if (a.date.month < b.date.month) {
    return -1;
  }
  if (a.date.month != b.date.month) {
    return 1;
  }
  if (a.date.day < b.date.day) {
    return -1;
  }
  if (a.date.day != b.date.day) {
    return 1;
  }
  return 0;
}

// An association that carries `d` and an empty name, for comparing with a bare date.
constexpr association association_dated(date d) noexcept {
  association a{};
  a.date = d;
  return a;
}
