// Fuzzes the whole pipeline on two arbitrary inputs: merge, range loading,
// collapse and array, against a deliberately plain model built on std::vector and
// the C library's reading, on the bytes of the merged file and on what is printed.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory_resource>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "association/association_text.hpp"
#include "files/load_range.hpp"
#include "files/merge.hpp"
#include "list/collapse.hpp"
#include "list/list_to_array.hpp"
#include "reader_oracle.hpp"
#include "test_support.hpp"

namespace {

constexpr date from{1, 2, 2009};
constexpr date to{1, 12, 2009};

// The plain model.

std::vector<association> whole_lines(const std::string& bytes) {
  std::vector<association> lines;
  std::FILE* file = test_support::file_holding(bytes);
  association a{};
  while (test_support::oracle_read(file, a) == 4) {
    lines.push_back(a);
  }
  std::fclose(file);
  return lines;
}

auto key(const association& a) {
  return std::tuple(a.date.year, a.date.month, a.date.day);
}

std::string name_of(const association& a) {
  std::size_t size = 0;
  while (size < sizeof a.name && a.name[size] != '\0') {
    ++size;
  }
  return std::string(a.name, size);
}

std::string file_line(const association& a) {
  return name_of(a) + std::to_string(a.date.day) + "/" + std::to_string(a.date.month) + "/" +
         std::to_string(a.date.year) + "\n";
}

std::string display_lines(const std::vector<association>& items) {
  std::string text;
  for (const association& a : items) {
    text += name_of(a) + " " + std::to_string(a.date.year) + " " + std::to_string(a.date.month) +
            " " + std::to_string(a.date.day) + "\n";
  }
  return text;
}

struct model_result {
  std::string merged;
  std::string printed;
};

model_result model(const std::string& first_bytes, const std::string& second_bytes) {
  const std::vector<association> first = whole_lines(first_bytes);
  const std::vector<association> second = whole_lines(second_bytes);
  model_result result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < first.size() || j < second.size()) {
    if (i < first.size() && (j == second.size() || key(first[i]) < key(second[j]))) {
      result.merged += file_line(first[i++]);
    } else {
      result.merged += file_line(second[j++]);
    }
  }

  // Loading reads line by line, so a line read back may differ from the one
  // written (a name that begins with white space), and stops after a late line.
  std::vector<association> loaded;
  std::FILE* file = test_support::file_holding(result.merged);
  association a{};
  bool first_line = true;
  while (test_support::oracle_read(file, a) == 4) {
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
    }
  }
  result.printed =
      display_lines(loaded) + "|" + display_lines(collapsed) + "|" + display_lines(collapsed);
  return result;
}

// The real pipeline, in a folder of its own, printing into a file.

struct harness {
  test_support::scratch_folder folder;
  std::string first = folder.file("associazione1.txt");
  std::string second = folder.file("associazione2.txt");
  std::string merged = folder.file("merge.txt");
  int output = -1;

  harness() {
    output = ::open(folder.file("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ::dup2(output, STDOUT_FILENO);
  }

  std::string take_output() {
    standard_output().flush();
    std::string text(static_cast<std::size_t>(::lseek(STDOUT_FILENO, 0, SEEK_END)), '\0');
    ::pread(STDOUT_FILENO, text.data(), text.size(), 0);
    ::ftruncate(STDOUT_FILENO, 0);
    ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    return text;
  }
};

harness& the_harness() {
  static harness instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes say where the first input ends.
  if (size < 2) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = (std::size_t{data[0]} << 8 | data[1]) % (rest.size() + 1);
  const std::string first_bytes(rest.substr(0, split));
  const std::string second_bytes(rest.substr(split));

  harness& h = the_harness();
  restart_arena(*std::pmr::new_delete_resource(), 256);
  test_support::write_file(h.first, first_bytes);
  test_support::write_file(h.second, second_bytes);
  merge_association_files(h.first.c_str(), h.second.c_str(), h.merged.c_str());
  association_list list = load_associations_between(h.merged.c_str(), from, to);
  show_association_list(list);
  show_association_list(empty_list());
  standard_output().write("|");
  list = collapse_same_date_runs(list);
  show_association_list(list);
  standard_output().write("|");
  std::int32_t count = -1;
  const association* array = list_to_array(list, count);
  for (std::int32_t i = 0; i < count; ++i) {
    show_association(array[i]);
  }

  const model_result expected = model(first_bytes, second_bytes);
  if (test_support::read_file(h.merged) != expected.merged || h.take_output() != expected.printed) {
    std::abort();
  }
  return 0;
}
