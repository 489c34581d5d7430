// The whole pipeline on a few hundred generated pairs of inputs, against the plain
// model the pipeline fuzzer uses: the bytes of merge.txt, everything printed, and
// the exit status. The inputs are clean, noisy, damaged and out of order, some long
// enough to cross a block, with dates that follow one another in every pattern of
// changed fields; half of them share their dates, so that lines tie between the
// inputs, alone and in runs. A fault in any fast path shows in every run of the
// suite, and the test checks that the rounds meet each rule of the merge and the
// collapse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "driver/exercises.hpp"
#include "files/reading_stage.hpp"
#include "pipeline_model.hpp"
#include "process/diagnostics.hpp"
#include "process/threads.hpp"
#include "reader_oracle.hpp"
#include "test_support.hpp"

namespace {

using test_support::printable;

enum class kind { clean, noisy, damaged, unordered };

class generator {
 public:
  explicit generator(unsigned seed) : random_(seed) {}

  // One input of `lines` lines of `what` kind.
  std::string input(kind what, int lines) {
    std::string text;
    date d = start_date();
    for (int i = 0; i < lines; ++i) {
      d = what == kind::unordered && pick(4) == 0 ? start_date() : next_date(d);
      text += name();
      text += what == kind::clean ? clean_date(d) : noisy_date(d);
    }
    if (what == kind::damaged) {
      damage(text);
    }
    return text;
  }

  // Two inputs that share their dates: one date after another, each given to the
  // first input, to the second, or to both (their heads then tie), alone or in a
  // run of lines, so that the lines of one date interleave across the files.
  std::pair<std::string, std::string> sharing_inputs(kind first_kind, kind second_kind, int dates) {
    std::string texts[2];
    const kind kinds[2] = {first_kind, second_kind};
    date d = start_date();
    for (int i = 0; i < dates; ++i) {
      d = first_kind == kind::unordered && pick(6) == 0 ? start_date() : next_date(d);
      const int takers = pick(3);  // 0: the first, 1: the second, 2: both
      for (int input = 0; input < 2; ++input) {
        if (takers == 2 || takers == input) {
          for (int line = 1 + (pick(3) == 0 ? pick(3) : 0); line > 0; --line) {
            texts[input] += name();
            texts[input] += kinds[input] == kind::clean ? clean_date(d) : noisy_date(d);
          }
        }
      }
    }
    for (int input = 0; input < 2; ++input) {
      if (kinds[input] == kind::damaged) {
        damage(texts[input]);
      }
    }
    return {texts[0], texts[1]};
  }

  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

  // Near the range, so that lines fall before, inside and after it.
  date start_date() { return {1 + pick(28), 1 + pick(12), 2008 + pick(3)}; }

 private:
  // The next date: the same, or one changed in one field or in several, by steps
  // that keep most of its text (1/10 to 1/11, 9/2009 to 10/2009, 2009 to 2019).
  date next_date(date d) {
    switch (pick(8)) {
      case 0:
      case 1:
      case 2:
        return d;
      case 3:
        return {d.day + 1 + 9 * pick(2), d.month, d.year};
      case 4:
        return {1 + pick(31), d.month + 1, d.year};
      case 5:
        return {1 + pick(31), 1 + pick(12), d.year + 1 + 9 * pick(2)};
      case 6:
        return {d.day, d.month, d.year + 10};
      default:
        return {d.day + 100 * pick(3), d.month + pick(2), d.year + pick(2)};
    }
  }

  // Ten name bytes: letters, digits, white space and "/", bytes above 127 (Latin-1
  // and UTF-8 text, 0x80 and 0xff), and now and then a NUL or a leading blank.
  std::string name() {
    static const char* const names[] = {
        "Rossi     ",  "Bianchi   ", "1234567890",       "A/B 12  x ",
        "\tTab      ", "Zed       ", "Niccol\xc3\xb2  ", "Caff\xe8 \xff\x80\xe9 "};
    std::string text = names[pick(8)];
    if (pick(40) == 0) {
      text[static_cast<std::size_t>(pick(10))] = '\0';
    }
    if (pick(40) == 0) {
      text[0] = ' ';
    }
    return text;
  }

  static std::string clean_date(date d) {
    return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year) +
           "\n";
  }

  std::string number(int value) {
    static const char* const before[] = {"", "", "", " ", "0", "00", "+", " 0", "\t", "\n"};
    return std::string(before[pick(10)]) + std::to_string(value);
  }

  std::string noisy_date(date d) {
    static const char* const ends[] = {"\n", "\n", "\r\n", " \n", "\n\n", "\t\r\n", ""};
    return number(d.day) + "/" + number(d.month) + "/" + number(d.year) + ends[pick(7)];
  }

  void damage(std::string& text) {
    for (int i = 1 + pick(3); i > 0 && !text.empty(); --i) {
      const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      switch (pick(3)) {
        case 0:
          text[at] = static_cast<char>(pick(256));
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.resize(at);
      }
    }
  }

  std::mt19937 random_;
};

struct pipeline_run {
  test_support::whole_run whole;
  // How many threads the run started.
  std::size_t threads;
};

// Runs the five exercises with `setup` on the two inputs in a folder of their own,
// with the files read as `use` says.
pipeline_run run_on(const std::string& first, const std::string& second,
                    const exercise_setup& setup, const test_support::reading_way& way) {
  test_support::scratch_folder folder;
  test_support::write_file(folder.file("associazione1.txt"), first);
  test_support::write_file(folder.file("associazione2.txt"), second);
  const std::string threads = folder.file("threads");
  const auto run = test_support::run_in_child([&] {
    if (::chdir(folder.path().c_str()) != 0) {
      std::_Exit(122);
    }
    show_warnings(false);
    use_threads(way.use);
    set_stage_turns(way.turns);
    const int status = run_exercises(setup);
    test_support::write_file(threads, std::to_string(threads_started()));
    std::exit(status);
  });
  const std::size_t started =
      static_cast<std::size_t>(std::stoull("0" + test_support::read_file(threads)));
  std::filesystem::remove(threads);
  return {test_support::whole_run_in(folder.path(), run), started};
}

// Half the rounds give the two inputs dates of their own, half the same dates; the
// rounds must meet every rule of the merge and the collapse often, the second
// input's line first on a tie among them. Three rounds in five run the program's
// own setup; the others another range (any two dates near the inputs', so that it
// may also be empty) or the lines of exercises 3 to 5 in each form in turn, which
// the model follows: a change of the range or of a form is compared with it too.
TEST(pipeline, MatchesThePlainModelOnGeneratedInputs) {
  generator make(20091201);
  constexpr kind kinds[] = {kind::clean, kind::noisy, kind::damaged, kind::unordered};
  constexpr int rounds = 300;
  int rounds_with_ties = 0;
  int rounds_with_collapse = 0;
  int rounds_in_other_ranges = 0;
  int rounds_in_other_forms = 0;
  for (int round = 0; round < rounds; ++round) {
    exercise_setup setup;
    if (round % 5 == 3) {
      setup.range_from = make.start_date();
      setup.range_to = make.start_date();
      ++rounds_in_other_ranges;
    } else if (round % 5 == 4) {
      setup.shown_as =
          every_line_form[static_cast<std::size_t>(round / 5) % std::size(every_line_form)];
      rounds_in_other_forms += setup.shown_as != program_setup.shown_as;
    }
    test_support::model_setup model;
    model.range_from = setup.range_from;
    model.range_to = setup.range_to;
    model.shown_as = setup.shown_as;
    const kind first_kind = kinds[make.pick(4)];
    const kind second_kind = kinds[make.pick(4)];
    // One round in fifteen long enough to cross a block boundary.
    const int lines = round % 15 == 0 ? 9000 : make.pick(40);
    std::string first;
    std::string second;
    if (round % 2 == 0) {
      first = make.input(first_kind, lines);
      second = make.input(second_kind, make.pick(40));
    } else {
      std::tie(first, second) = make.sharing_inputs(first_kind, second_kind, lines);
    }
    const test_support::model_result expected = test_support::pipeline_model(first, second, model);
    rounds_with_ties += expected.second_first_on_ties > 0;
    rounds_with_collapse += expected.removed_by_collapse > 0;
    // One thread, and threads in each of the ways the batches can be read, by turns.
    const test_support::reading_way& way =
        test_support::threaded_ways[static_cast<std::size_t>(round) %
                                    std::size(test_support::threaded_ways)];
    const auto single = run_on(first, second, setup, test_support::one_thread);
    const auto run = run_on(first, second, setup, way);
    // Three files read, each on a thread of its own: both inputs and merge.txt.
    if (!test_support::left_out("reading_threads")) {
      ASSERT_GE(run.threads, 3u) << "round " << round << ", " << way.name;
    }
    ASSERT_EQ(single.threads, 0u) << "round " << round;
    ASSERT_TRUE(test_support::same_run(run.whole, single.whole))
        << "round " << round << ", " << way.name;
    ASSERT_EQ(run.whole.result.status, 0) << "round " << round;
    ASSERT_EQ(run.whole.merged, expected.merged)
        << "round " << round << "\nfirst: " << printable(first.substr(0, 400))
        << "\nsecond: " << printable(second.substr(0, 400));
    ASSERT_EQ(run.whole.result.output, test_support::complete_output(expected))
        << "round " << round << "\nfirst: " << printable(first.substr(0, 400))
        << "\nsecond: " << printable(second.substr(0, 400));
  }
  EXPECT_GE(rounds_with_ties, rounds / 4) << "too few rounds tie between the inputs";
  EXPECT_GE(rounds_with_collapse, rounds / 6) << "too few rounds collapse a run of dates";
  EXPECT_GE(rounds_in_other_ranges, rounds / 6);
  EXPECT_GE(rounds_in_other_forms, rounds / 12);
}

}  // namespace
