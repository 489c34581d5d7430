// Micro-benchmarks of the hot operations: reading, writing and copying lines,
// the date order, the collapse and the copy into an array.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "association/association_text.hpp"
#include "association/merge_order.hpp"
#include "association/write_form_lines.hpp"
#include "list/collapse.hpp"
#include "list/list_to_array.hpp"

namespace {

// The three shapes of the end-to-end benchmark (bench/generate_inputs.py).
enum shape : int { repeat = 0, distinct = 1, noisy = 2 };

// `count` date-ordered lines of `shape`: dates repeat about 1000 times (repeat and
// noisy) or never (distinct, days growing past any month's end).
std::string lines_text(std::size_t count, shape kind) {
  // The fixed seed gives the same text for the same count and shape in every run, so timings of
  // different builds compare like with like.
  std::mt19937 random(20091201);
  std::string text;
  int day = 1;
  int month = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (kind == distinct) {
      // The day moves before the line is written, so the first line is dated 2/1/2009 and the last
      // of 100000 is 100001/1/2009, still within the seven digits that the reader's in-block path
      // takes.
      ++day;
    } else if (random() % 1000 == 0 && ++day > 28) {
      day = 1;
      // Month 12 wraps to 1 while the year stays 2009, so the dates stay in order only for fewer
      // than 336 day changes. At about one change in 1000 lines, 100000 lines make about 100.
      month = month % 12 + 1;
    }
    // Each of the low five bits turns on one departure from write form: a value of 3 spells
    // 5/1/2009 as 05/01/2009. Zero, for the other shapes, leaves each line exactly as the writer
    // would give it.
    const unsigned noise = kind == noisy ? static_cast<unsigned>(random()) : 0;
    const std::string_view blank = noise & 4 ? " " : "";
    const std::string_view day_zero = noise & 1 ? "0" : "";
    const std::string_view month_zero = noise & 2 ? "0" : "";
    const std::string_view year = noise & 8 ? " 2009" : "2009";
    const std::string_view end = noise & 16 ? "\r\n" : "\n";
    // The name with its padding is exactly the ten characters the reader takes as a name, so the
    // optional blank falls in front of the day.
    text.append("Rossi     ").append(blank).append(day_zero).append(std::to_string(day));
    text.append("/").append(month_zero).append(std::to_string(month)).append("/");
    text.append(year).append(end);
  }
  return text;
}

// The file is left positioned at its end, so a caller has to rewind it before reading. The caller
// also closes it, which deletes it.
std::FILE* file_of(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  return file;
}

constexpr std::size_t benchmark_lines = 100'000;

void read_lines(benchmark::State& state) {
  const std::string text = lines_text(benchmark_lines, static_cast<shape>(state.range(0)));
  std::FILE* file = file_of(text);
  for (auto _ : state) {
    // The pass before left the file at its end; without this, later iterations would find no lines
    // to read.
    std::rewind(file);
    line_reader input(file);
    association a{};
    while (read_association(input, a) == association_fields) {
      benchmark::DoNotOptimize(a);
    }
  }
  // The loop does not count its lines: the figure holds because each generated line reads whole,
  // so no pass stops early.
  state.SetItemsProcessed(state.iterations() * benchmark_lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  std::fclose(file);
}
BENCHMARK(read_lines)->ArgName("shape")->Arg(repeat)->Arg(distinct)->Arg(noisy);

// The records of `count` lines of `shape`.
std::vector<association> records_of(std::size_t count, shape kind) {
  std::FILE* file = file_of(lines_text(count, kind));
  std::rewind(file);
  std::vector<association> items;
  {
    // The inner scope ends the reader's life before the file it reads from is closed.
    line_reader input(file);
    association a{};
    while (read_association(input, a) == association_fields) {
      items.push_back(a);
    }
  }
  std::fclose(file);
  return items;
}

void write_lines(benchmark::State& state) {
  const std::vector<association> items =
      records_of(benchmark_lines, static_cast<shape>(state.range(0)));
  const line_form form = state.range(1) == 0 ? line_form::file_line : line_form::display_line;
  // The device discards what it is given, so the time is that of formatting and handing over
  // bytes, not of a disk.
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    text_output output(null);
    line_writer writer(output, form);
    for (const association& a : items) {
      write_association(writer, a);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.size()));
  std::fclose(null);
}
// The noisy shape is left out because a record keeps only values: its extra zeros, blanks and
// carriage returns are gone once the line is read.
BENCHMARK(write_lines)
    ->ArgNames({"shape", "display"})
    ->Args({repeat, 0})
    ->Args({distinct, 0})
    ->Args({repeat, 1})
    ->Args({distinct, 1});

// What the merge does with one input, the other done: each line that starts a
// date read and written, the lines that repeat it taken as they are, as many as
// the merge order lets go.
void copy_lines(benchmark::State& state) {
  const std::string text = lines_text(benchmark_lines, static_cast<shape>(state.range(0)));
  std::FILE* file = file_of(text);
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    std::rewind(file);
    line_reader input(file);
    text_output output(null);
    line_writer writer(output, line_form::file_line);
    association a{};
    while (read_association(input, a) == association_fields) {
      write_association(writer, a);
      // The run is measured against the date remembered from the line just read. It is empty when
      // the next line has another date or spelling, so the distinct shape sends every line through
      // the writer.
      const write_form_run run = lines_in_write_form(input);
      if (!run.bytes.empty()) {
        // Taking lines moves the reader past count times the line size and gives those bytes as
        // they stand: three lines of 19 bytes, such as those dated 5/1/2009, are 57 bytes in one
        // write.
        output.write(take_lines(
            input, run,
            lines_going_first(merge_side::first, run.value, run.bytes, run.line_size, nullptr)));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * benchmark_lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  std::fclose(null);
  std::fclose(file);
}
BENCHMARK(copy_lines)->ArgName("shape")->Arg(repeat)->Arg(distinct)->Arg(noisy);

void compare(benchmark::State& state) {
  std::mt19937 random(20091201);
  std::vector<association> items(4096);
  for (association& a : items) {
    // Day and month are each 0, 1 or 2 and the year is constant, so no comparison is settled by
    // the year. About a third go on to the day, and about one in nine finds equal dates.
    a.date = {static_cast<std::int32_t>(random() % 3), static_cast<std::int32_t>(random() % 3),
              2009};
  }
  int sum = 0;
  for (auto _ : state) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      sum += compare_associations(items[i - 1], items[i]);
    }
  }
  // Using the sum keeps the compiler from dropping the comparisons, whose results go nowhere else.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.size() - 1));
}
BENCHMARK(compare);

// Builds a list in which each `run` neighbours share a date. Prepending puts the latest day at the
// head: size 7 and run 3 give days 2, 1, 1, 1, 0, 0, 0. `run` must not be zero.
association_list list_of(std::size_t size, std::size_t run) {
  association_list list = empty_list();
  for (std::size_t i = 0; i < size; ++i) {
    association a{};
    a.date = {static_cast<std::int32_t>(i / run), 1, 2009};
    list = list_prepend(a, list);
  }
  return list;
}

void collapse(benchmark::State& state) {
  // The list is built once, outside the timed loop. With an argument of 1 no neighbours share a
  // date; with 1000 there are 1000 runs of 1000 nodes.
  const association_list list = list_of(1'000'000, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(collapse_same_date_runs(list));
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
// Nodes come from the never-released arena, so few iterations keep memory bounded.
BENCHMARK(collapse)->Arg(1)->Arg(1000)->Iterations(10);

void to_array(benchmark::State& state) {
  const association_list list = list_of(1'000'000, 1);
  std::int32_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list_to_array(list, count));
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
// The loop gives no array back, so the fixed count also bounds what the conversions can take.
BENCHMARK(to_array)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
