// Fuzzes the five exercises, as the program runs them, on two arbitrary inputs:
// merge, range loading, collapse and array, against a deliberately plain model
// built on std::vector and the C library's reading, on the bytes of the merged
// file, on what is printed and on the exit status; each input with the files read
// as the program reads them and on one thread, and one input in eight also with
// each file on a thread of its own.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  test_support::scratch_folder folder{test_support::fuzzing_place()};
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
    return test_support::take_contents(STDOUT_FILENO);
  }
};

harness& the_harness() {
  static harness instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes say where the first input ends, and whether the files are
  // also read each on a thread of its own (the top three bits all set: one input in
  // eight, since starting the threads takes most of such an input's time).
  if (size < 2) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool each_on_a_thread = (data[0] & 0xe0) == 0xe0;
  const std::size_t split = (std::size_t{data[0] & 0x1fu} << 8 | data[1]) % (rest.size() + 1);
  const std::string first_bytes(rest.substr(0, split));
  const std::string second_bytes(rest.substr(split));

  harness& h = the_harness();
  const test_support::model_result expected =
      test_support::pipeline_model(first_bytes, second_bytes);
  // As the program reads them (a small file on the thread that takes its lines),
  // all on one thread, and now and then each on a thread of its own.
  for (const thread_use use : {thread_use::large_files, thread_use::none, thread_use::every_file}) {
    if (use == thread_use::every_file && !each_on_a_thread) {
      continue;
    }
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
