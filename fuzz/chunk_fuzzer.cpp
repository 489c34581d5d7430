// Fuzzes the edges of the chunks a large file is read in: arbitrary bytes laid
// across the first chunk's end, and now and then across the second's, or over a
// whole chunk, or at the file's end, among dated lines that fill the chunks out.
// The file is read as the loader or as the merge reads it, in one of the ways
// threads take turns, and what each read gives (its result, record, write-form
// text, failure) and the warnings on standard error must be those of one thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "files/chunk_ring.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

constexpr std::size_t chunk = chunk_ring::chunk_size;

// Standard error taken into a file while an input is read, so that its warnings can
// be compared; the fuzzer's own messages, between inputs, go where they went.
struct harness {
  test_support::scratch_folder folder{test_support::fuzzing_place()};
  std::string path = folder.file("merge.txt");
  int errors = ::open(folder.file("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int saved_errors = ::dup(STDERR_FILENO);

  // What was written to standard error since the last call.
  std::string take_errors() const { return test_support::take_contents(errors); }
};

harness& the_harness() {
  static harness instance;
  return instance;
}

// Dated lines in order from `day` on, up to `size` bytes of `file`, so that the file
// ends at `size` exactly (where fewer than a line's bytes are left, they are all
// blanks and a line end). Each line is filled out with blanks to 256 bytes, so that
// a chunk holds about a thousand lines: with short ones, their records and texts
// took most of an input's time.
std::string& fill_to(std::string& file, std::size_t size, int& day) {
  constexpr std::size_t line_size = 256;
  while (file.size() + line_size < size) {
    char line[48];
    const int length = std::snprintf(line, sizeof line, "N%-9d%d/1/2009", day, day);
    file += line;
    file.append(line_size - 1 - static_cast<std::size_t>(length), ' ');
    file += '\n';
    ++day;
  }
  if (file.size() < size) {
    file.append(size - file.size() - 1, ' ');
    file += '\n';
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three bytes say where the arbitrary bytes after them go and how the file is
  // read: how far before the first chunk's end they begin (the first two); whether
  // they fill more than a whole chunk from there, lie across the second chunk's end
  // too, and end the file (the third's low three bits); whether it is read as the
  // merge reads it (the next bit), and in which of the threaded ways (the top four
  // bits). One way and one reading for each input, against one thread's: a file of
  // two chunks takes a good part of a second to read under the fuzzer's
  // instrumentation.
  if (size < 4) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t before = (std::size_t{data[0]} << 8 | data[1]) % (bytes.size() + 1);
  const bool over_a_chunk = (data[2] & 1) != 0;
  const bool at_the_second_end = (data[2] & 2) != 0;
  const bool at_the_file_end = (data[2] & 4) != 0;
  const bool for_merge = (data[2] & 8) != 0;
  const test_support::reading_way& way =
      test_support::threaded_ways[(data[2] >> 4) % std::size(test_support::threaded_ways)];

  std::string file;
  int day = 1;
  fill_to(file, chunk - before, day);
  do {
    file += bytes;
  } while (over_a_chunk && file.size() < 2 * chunk + 1);
  if (at_the_second_end) {
    fill_to(file, std::max(file.size(), 2 * chunk - (bytes.size() - before)), day);
    file += bytes;
  }
  fill_to(file, std::max(file.size(), 2 * chunk + 100), day);
  if (at_the_file_end) {
    file += bytes;
  }

  // The warnings are compared as their text, which names their lines: a write to
  // standard error at each read, as the chunk tests make, would take most of an
  // input's time.
  harness& h = the_harness();
  test_support::write_file(h.path, file);
  ::dup2(h.errors, STDERR_FILENO);
  std::string one;
  {
    const test_support::thread_mode mode(thread_use::none);
    one = test_support::read_whole_file(h.path, for_merge, false) + h.take_errors();
  }
  const test_support::thread_mode mode(way.use, way.turns);
  const chunk_reading_counts before_reading = chunk_readings();
  const std::string chunked =
      test_support::read_whole_file(h.path, for_merge, false) + h.take_errors();
  const chunk_reading_counts after_reading = chunk_readings();
  ::dup2(h.saved_errors, STDERR_FILENO);
  // The file must have been read in chunks, to test them.
  const bool in_chunks = after_reading.chunks_used > before_reading.chunks_used ||
                         after_reading.read_on > before_reading.read_on;
  if (chunked != one || !in_chunks || !mode.ran_as_said()) {
    std::fprintf(stderr, "%s, %s: %s\n", way.name, for_merge ? "as the merge" : "as the loader",
                 !in_chunks            ? "not read in chunks"
                 : !mode.ran_as_said() ? "no thread started"
                                       : "differs from one thread");
    std::abort();
  }
  return 0;
}
