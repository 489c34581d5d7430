// Fuzzes the five exercises, as the program runs them, on two arbitrary inputs:
// merge, range loading, collapse and array, against a deliberately plain model
// built on std::vector and the C library's reading, on the bytes of the merged
// file, on what is printed and on the exit status; each input with the files read
// on threads of their own and on one thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "driver/exercises.hpp"
#include "io/text_stream.hpp"
#include "list/association_list.hpp"
#include "pipeline_model.hpp"
#include "process/diagnostics.hpp"
#include "process/memory.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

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
    show_warnings(false);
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
  const test_support::model_result expected =
      test_support::pipeline_model(first_bytes, second_bytes);
  // With the files read on threads of their own, then all on one thread.
  for (const thread_use use : {thread_use::every_file, thread_use::none}) {
    use_threads(use);
    restart_arena(heap_blocks(), 256);
    test_support::write_file(h.first, first_bytes);
    test_support::write_file(h.second, second_bytes);
    exercise_setup setup;
    setup.files = {h.first.c_str(), h.second.c_str(), h.merged.c_str()};
    const int status = run_exercises(setup);
    if (status != 0 || test_support::read_file(h.merged) != expected.merged ||
        h.take_output() != test_support::complete_output(expected)) {
      std::abort();
    }
  }
  return 0;
}
