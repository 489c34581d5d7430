#include "pipeline_model.hpp"

#include <cstdio>
#include <tuple>
#include <vector>

#include "association/association.hpp"
#include "driver/exercises.hpp"
#include "reader_oracle.hpp"
#include "test_support.hpp"

namespace test_support {

namespace {

std::vector<association> whole_lines(const std::string& bytes) {
  std::vector<association> lines;
  std::FILE* file = file_holding(bytes);
  association a{};
  // A result below 4 is an incomplete line or the end, so whatever follows the first incomplete
  // line is dropped.
  while (oracle_read(file, a) == 4) {
    lines.push_back(a);
  }
  std::fclose(file);
  return lines;
}

// Year comes first so that tuple comparison is chronological: 31/12/2019 sorts before 1/1/2020.
auto key(const association& a) {
  return std::tuple(a.date.year, a.date.month, a.date.day);
}

// The merge order, as the model states it: the first input's line goes first only
// when its date (year, then month, then day) is earlier than the second's.
bool first_goes_first(const association& first, const association& second) {
  return key(first) < key(second);
}

std::string file_line(const association& a) {
  return plain_line(a, line_form::file_line);
}

// The lines of `items` in `form`.
std::string lines_in(const std::vector<association>& items, line_form form) {
  std::string text;
  for (const association& a : items) {
    text += plain_line(a, form);
  }
  return text;
}

}  // namespace

model_result pipeline_model(const std::string& first_bytes, const std::string& second_bytes,
                            const model_setup& setup) {
  const date from = setup.range_from;
  const date to = setup.range_to;
  const std::vector<association> first = whole_lines(first_bytes);
  const std::vector<association> second = whole_lines(second_bytes);
  model_result result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < first.size() || j < second.size()) {
    if (i < first.size() && (j == second.size() || first_goes_first(first[i], second[j]))) {
      result.merged += file_line(first[i++]);
    } else {
      result.second_first_on_ties += i < first.size() && key(first[i]) == key(second[j]);
      result.merged += file_line(second[j++]);
    }
  }

  // Loading reads line by line, so a line read back may differ from the one
  // written (a name that begins with white space), and stops after a late line.
  std::vector<association> loaded;
  std::FILE* file = file_holding(result.merged);
  association a{};
  bool first_line = true;
  while (oracle_read(file, a) == 4) {
    if (!first_line && key(a) > key(association_dated(to))) {
      break;
    }
    first_line = false;
    if (key(a) > key(association_dated(from)) && key(a) < key(association_dated(to))) {
      loaded.insert(loaded.begin(), a);
    }
  }
  std::fclose(file);

  std::vector<association> collapsed;
  for (std::size_t k = 0; k < loaded.size(); ++k) {
    if (k + 1 == loaded.size() || key(loaded[k]) != key(loaded[k + 1])) {
      collapsed.push_back(loaded[k]);
    } else {
      ++result.removed_by_collapse;
    }
  }
  result.loaded = lines_in(loaded, setup.shown_as);
  result.collapsed = lines_in(collapsed, setup.shown_as);
  result.array = result.collapsed;
  return result;
}

std::string complete_output(const std::string& loaded, const std::string& collapsed,
                            const std::string& array) {
  return exercise_one_output + exercise_two_heading + exercise_three_heading + loaded +
         exercise_four_heading + collapsed + exercise_five_heading + array;
}

std::string complete_output(const model_result& result) {
  return complete_output(result.loaded, result.collapsed, result.array);
}

}  // namespace test_support
