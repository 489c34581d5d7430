// merge_order.hpp - the order in which the merge takes lines from its two inputs:
// by date (compare_associations), the second input's line first on equal dates.
//
// takes_first() is the one rule. The merge loop asks it which input goes next,
// and the merge's verbatim copy asks lines_going_first(), its batch form, how many
// buffered lines of one input go before the other input's next line; that form
// asks takes_first() about each line with its own name and date (or, where the
// rule reads no name, as the compiler works out from the rule itself, about their
// date once), so that a change of the rule (to date, then name, say) is a change
// here alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "association/association.hpp"

// The two inputs of the merge.
enum class merge_side { first, second };

// Whether the first input's next line `first` goes before the second input's next
// line `second`: when it is dated earlier.
constexpr bool takes_first(const association& first, const association& second) noexcept {
  return compare_associations(first, second) == -1;
}

// Whether `next`, the next line of the input on `side`, goes before `other`, the
// other input's next line, or null when that input has no more lines.
constexpr bool goes_first(merge_side side, const association& next,
                          const association* other) noexcept {
  if (other == nullptr) {
    return true;
  }
  switch (side) {
    case merge_side::first:
      return takes_first(next, *other);
    case merge_side::second:
      return !takes_first(*other, next);
  }
  return true;  // not reached: the switch names both sides
}

namespace merge_order_detail {

constexpr association named(char initial, date d) noexcept {
  association a = association_dated(d);
  a.name[0] = initial;
  return a;
}

// Whether takes_first() looks at names: whether swapping the names of two lines,
// of one date or of two, changes its answer. Worked out from takes_first() itself
// when the program is compiled.
constexpr bool takes_first_reads_names() noexcept {
  constexpr date earlier{1, 1, 2009};
  constexpr date later{2, 1, 2009};
  for (const date second_date : {earlier, later}) {
    if (takes_first(named('A', earlier), named('B', second_date)) !=
        takes_first(named('B', earlier), named('A', second_date))) {
      return true;
    }
  }
  return false;
}

}  // namespace merge_order_detail

// The batch form of goes_first(), asked about each line: `run` holds whole lines
// of the input on `side`, each `line_size` bytes, each its ten name characters (no
// NUL among them) and then the text of the date `run_date`. Gives how many of
// them, from the first on, go before `other` (null: that input has no more lines)
// one after another.
constexpr std::size_t lines_going_first_one_by_one(merge_side side, date run_date,
                                                   std::string_view run, std::size_t line_size,
                                                   const association* other) noexcept {
  association next = association_dated(run_date);
  std::size_t count = 0;
  for (std::size_t at = 0; at + line_size <= run.size(); at += line_size, ++count) {
    std::copy_n(run.data() + at, association_name_length, next.name);
    if (!goes_first(side, next, other)) {
      break;
    }
  }
  return count;
}

// The same, for the merge: where the rule reads no name, one question about the
// date answers for every line of the run.
constexpr std::size_t lines_going_first(merge_side side, date run_date, std::string_view run,
                                        std::size_t line_size, const association* other) noexcept {
  if constexpr (merge_order_detail::takes_first_reads_names()) {
    return lines_going_first_one_by_one(side, run_date, run, line_size, other);
  }
  return goes_first(side, association_dated(run_date), other) ? run.size() / line_size : 0;
}
