#include "display/association_display.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "association/line_writer.hpp"
#include "io/text_stream.hpp"
#include "list/association_list.hpp"
#include "process/exit_status.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

constexpr std::size_t piece = association_display::piece_lines;

// `count` associations with names of every length and dates that run, repeat,
// share their leading fields and go negative, as display lines mix them.
std::vector<association> varied(std::size_t count) {
  static const char* const names[] = {"", "a", "Rossi", "Bianchi", "Esposito", "0123456789"};
  std::vector<association> all;
  for (std::size_t i = 0; i < count; ++i) {
    const int n = static_cast<int>(i);
    all.push_back(test_support::make_association(names[i % 6], n / 3 % 40 - 3, n / 97 % 14,
                                                 i % 11 == 0 ? -n : 2009 + n / 4000));
  }
  return all;
}

// The list of `all`, first element first.
association_list list_of(const std::vector<association>& all) {
  association_list list = empty_list();
  for (auto each = all.rbegin(); each != all.rend(); ++each) {
    list = list_prepend(*each, list);
  }
  return list;
}

struct display_case {
  const char* name;
  std::size_t count;
  line_form form;
};

class shown : public testing::TestWithParam<display_case> {};

INSTANTIATE_TEST_SUITE_P(
    runs, shown,
    testing::Values(display_case{"empty", 0, line_form::display_line},
                    display_case{"one_line", 1, line_form::display_line},
                    display_case{"one_piece_short_of_helpers", piece, line_form::display_line},
                    display_case{"two_pieces", 2 * piece, line_form::display_line},
                    display_case{"two_pieces_and_one_line", 2 * piece + 1, line_form::display_line},
                    display_case{"more_pieces_than_slots",
                                 3 * association_display::slot_count* piece + 17,
                                 line_form::display_line},
                    display_case{"file_lines", 2 * association_display::slot_count* piece + 5,
                                 line_form::file_line}),
    [](const testing::TestParamInfo<display_case>& info) { return info.param.name; });

// A list and then an array shown on one display, without helpers, or with helpers
// that format every piece, reach the output in the very writes a line writer gives
// writing each line in turn; an empty list and array after them add nothing.
TEST_P(shown, WritesWhatALineWriterWritesLineByLine) {
  const display_case& c = GetParam();
  const std::vector<association> all = varied(c.count);
  const association_list list = list_of(all);
  test_support::recorded_writes expected;
  {
    text_output output(expected.file());
    line_writer writer(output, c.form);
    for (int round = 0; round < 2; ++round) {
      for (const association& each : all) {
        writer.write(each);
      }
    }
    ASSERT_TRUE(output.flush());
  }
  for (const thread_use use : {thread_use::none, thread_use::every_file}) {
    SCOPED_TRACE(static_cast<int>(use));
    const test_support::thread_mode mode(use);
    const std::size_t before = association_display::pieces_from_helpers();
    test_support::recorded_writes written;
    {
      text_output output(written.file());
      association_display display(output, c.form, use == thread_use::none);
      display.show(list);
      display.show(all.data(), all.size());
      // Nothing, with the helpers started or not.
      display.show(empty_list());
      display.show(all.data(), 0);
      ASSERT_TRUE(output.flush());
    }
    EXPECT_EQ(written.writes(), expected.writes());
    const std::size_t from_helpers = association_display::pieces_from_helpers() - before;
    if (use == thread_use::none || c.count < 2 * piece ||
        test_support::left_out("display_helpers")) {
      EXPECT_EQ(from_helpers, 0u) << "no helper ran";
      EXPECT_EQ(mode.started(), 0u);
    } else {
      EXPECT_EQ(from_helpers, 2 * ((c.count + piece - 1) / piece)) << "helpers formatted all";
      EXPECT_EQ(mode.started(), association_display::most_helpers) << "started once, for both";
    }
  }
}

// By default a display starts as many helpers as the processors the process may
// use allow (its affinity mask), where one is idle: none on two or three, two on
// four or five, three from six; and only for a run of three pieces or more.
TEST(display, StartsTheHelpersTheProcessorsItMayUseAllow) {
  if (test_support::left_out("display_helpers")) {
    GTEST_SKIP() << "built without the display's helpers";
  }
  const test_support::load_seen idle(test_support::machine_load::idle);
  for (const auto& [processors, pieces, helpers] :
       {std::tuple{2, 3u, 0u}, std::tuple{3, 3u, 0u}, std::tuple{4, 3u, 2u}, std::tuple{5, 3u, 2u},
        std::tuple{6, 3u, 3u}, std::tuple{6, 2u, 0u}}) {
    const std::vector<association> all = varied(pieces * piece);
    const association_list list = list_of(all);
    const test_support::processors_pinned pinned(processors);
    if (!pinned.pinned()) {
      GTEST_SKIP() << "the process may run on " << pinned.before() << " processors, fewer than "
                   << processors;
    }
    const test_support::thread_mode mode(thread_use::large_files);
    test_support::recorded_writes written;
    {
      text_output output(written.file());
      association_display display(output, line_form::display_line);
      display.show(list);
      ASSERT_TRUE(output.flush());
    }
    EXPECT_EQ(mode.started(), helpers)
        << "on " << processors << " processors, " << pieces << " pieces";
    EXPECT_EQ(written.bytes(), test_support::display_lines(all));
  }
}

// A display gives back, as it goes, all it mapped for its pieces and its
// helpers, whether they ran or not.
TEST(display, GivesBackWhatItMapped) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers map memory of their own as the program runs, and keep it";
  }
  const std::vector<association> all = varied(3 * piece);
  const association_list list = list_of(all);
  std::FILE* const null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  for (const thread_use use : {thread_use::none, thread_use::every_file}) {
    const test_support::thread_mode mode(use);
    // Of a known size, so that its block is taken whole as it is made.
    text_output output(null, false, std::uint64_t{1} << 20);
    const std::size_t before = test_support::mapped_bytes();
    std::size_t while_shown = 0;
    {
      association_display display(output, line_form::display_line);
      display.show(list);
      display.show(all.data(), all.size());
      while_shown = test_support::mapped_bytes();
    }
    EXPECT_GT(while_shown, before) << test_support::mode_name(use) << ": the pieces' memory";
    EXPECT_EQ(test_support::mapped_bytes(), before) << test_support::mode_name(use);
    EXPECT_TRUE(mode.ran_as_said());
  }
  std::fclose(null);
}

// A display whose pieces' memory cannot be mapped writes every line itself, in
// each run it shows.
TEST(display, WritesEveryLineItselfWhereItsMemoryCannotBeMapped) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers map more address space than the limit leaves";
  }
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << emulator << " does not apply RLIMIT_AS to the program it runs";
  }
  const std::vector<association> all = varied(3 * piece);
  const association_list list = list_of(all);
  const test_support::child_result run = test_support::run_in_child([&] {
    const test_support::thread_mode mode(thread_use::every_file);
    std::FILE* const null = std::fopen("/dev/null", "w");
    text_output output(null, false, std::uint64_t{1} << 20);
    association_display display(output, line_form::display_line);
    // Room for less than the pieces' memory, which is more than a MiB.
    const rlim_t limit = test_support::mapped_bytes() + (std::size_t{512} << 10);
    const rlimit address_space{limit, limit};
    ::setrlimit(RLIMIT_AS, &address_space);
    display.show(list);
    display.show(list);
    display.show(all.data(), all.size());
    std::printf("shown, %s\n", output.flush() ? "flushed" : "not flushed");
    std::printf("threads: %zu\n", mode.started());
  });
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "shown, flushed\nthreads: 0\n");
}

// A write that fails while helpers format ends the run as one thread's does: the
// same bytes written before it, the same message and status; for a list and for
// an array alike.
TEST(display, EndsARunWhoseOutputFailsAsOneThreadDoes) {
  if (test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a process that had threads";
  }
  const std::vector<association> all = varied(4 * association_display::slot_count * piece);
  const association_list list = list_of(all);
  for (const bool array : {false, true}) {
    SCOPED_TRACE(array ? "an array" : "a list");
    std::vector<test_support::child_result> runs;
    for (const thread_use use : {thread_use::none, thread_use::every_file}) {
      runs.push_back(test_support::run_in_child([&] {
        const test_support::thread_mode mode(use);
        // What reached the file, and who formatted it, told as the process ends.
        static test_support::recorded_writes* written = nullptr;
        static std::size_t from_helpers_before = 0;
        written = new test_support::recorded_writes(300000);
        from_helpers_before = association_display::pieces_from_helpers();
        std::atexit([] {
          std::printf(
              "%zu bytes, from helpers: %s\n", written->bytes().size(),
              association_display::pieces_from_helpers() > from_helpers_before ? "yes" : "no");
        });
        text_output output(written->file());
        association_display display(output, line_form::display_line, use == thread_use::none);
        if (array) {
          display.show(all.data(), all.size());
        } else {
          display.show(list);
        }
        std::printf("not ended\n");
      }));
    }
    EXPECT_EQ(runs[0].output, "300000 bytes, from helpers: no\n");
    EXPECT_EQ(runs[1].output, test_support::left_out("display_helpers")
                                  ? "300000 bytes, from helpers: no\n"
                                  : "300000 bytes, from helpers: yes\n");
    // The first line: a sanitizer may add its own after it, about the parent's threads.
    const auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    for (const test_support::child_result& run : runs) {
      EXPECT_EQ(run.status, static_cast<int>(exit_status::file_failure));
      EXPECT_EQ(run.errors.rfind("associations: write error on standard output: ", 0), 0u)
          << run.errors;
    }
    EXPECT_EQ(first_line(runs[1].errors), first_line(runs[0].errors));
  }
}

}  // namespace
