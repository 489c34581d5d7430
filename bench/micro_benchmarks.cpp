// Micro-benchmarks of the hot operations: reading, writing and copying lines,
// the date order, the collapse and the copy into an array.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "association/association_text.hpp"
#include "list/collapse.hpp"
#include "list/list_to_array.hpp"

namespace {

// Date-ordered lines, `repeat` lines a day on average.
std::string lines_text(std::size_t count, int repeat) {
  std::mt19937 random(20091201);
  std::string text;
  int day = 1;
  int month = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<int>(random() % repeat) == 0 && ++day > 28) {
      day = 1;
      month = month % 12 + 1;
    }
    text += "Rossi     " + std::to_string(day) + "/" + std::to_string(month) + "/2009\n";
  }
  return text;
}

std::FILE* file_of(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  return file;
}

void read_lines(benchmark::State& state) {
  const std::string text = lines_text(100'000, static_cast<int>(state.range(0)));
  std::FILE* file = file_of(text);
  for (auto _ : state) {
    std::rewind(file);
    line_reader input(file);
    association a{};
    while (read_association(input, a) == association_fields) {
      benchmark::DoNotOptimize(a);
    }
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  std::fclose(file);
}
BENCHMARK(read_lines)->Arg(1)->Arg(1000);

void write_lines(benchmark::State& state) {
  std::vector<association> items(100'000);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::memcpy(items[i].name, "Rossi     ", 11);
    items[i].date = {static_cast<std::int32_t>(i / state.range(0) % 28 + 1), 3, 2009};
  }
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    text_output output(null);
    line_writer writer(output, line_form::file_line);
    for (const association& a : items) {
      write_association(writer, a);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.size()));
  std::fclose(null);
}
BENCHMARK(write_lines)->Arg(1)->Arg(1000);

// What the merge does with one input: each line that starts a date read and
// written, the lines that repeat it taken as they are.
void copy_lines(benchmark::State& state) {
  const std::string text = lines_text(100'000, static_cast<int>(state.range(0)));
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
      output.write(input.take_lines_in_write_form());
    }
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  std::fclose(null);
  std::fclose(file);
}
BENCHMARK(copy_lines)->Arg(1)->Arg(1000);

void compare(benchmark::State& state) {
  std::mt19937 random(20091201);
  std::vector<association> items(4096);
  for (association& a : items) {
    a.date = {static_cast<std::int32_t>(random() % 3), static_cast<std::int32_t>(random() % 3),
              2009};
  }
  int sum = 0;
  for (auto _ : state) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      sum += compare_associations(items[i - 1], items[i]);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.size() - 1));
}
BENCHMARK(compare);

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
BENCHMARK(to_array)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
