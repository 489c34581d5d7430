// The program's messages in the user's language: an installed tree run under an
// Italian locale speaks Italian on standard error, while standard output,
// merge.txt and the exit status are the same bytes as under C; under C, POSIX or a
// locale without a catalogue every message is the English one.
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

// The leak the C library has for LOCPATH (support/glibc_locpath.supp), which this
// test's own newlocale() meets too, under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace {

using test_support::read_file;
using test_support::write_file;

constexpr const char* italian = "it_IT.UTF-8";

// Where an Italian locale can be found: the system's, or one made here with
// localedef (LOCPATH). Empty when neither is there.
class italian_locale {
 public:
  italian_locale() {
    if (locale_t system = ::newlocale(LC_ALL_MASK, italian, nullptr); system != nullptr) {
      ::freelocale(system);
      found_ = true;
      return;
    }
    const std::string made = folder_.file(italian);
    const std::string command = "localedef -i it_IT -f UTF-8 '" + made + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // localedef gives 1 for warnings about the locale's sources with the locale made.
    found_ = WIFEXITED(status) && WEXITSTATUS(status) <= 1 &&
             std::filesystem::exists(made + "/LC_CTYPE");
    locpath_ = folder_.path().string();
    if (!found_) {
      reason_ = "the machine has no " + std::string(italian) +
                " locale and localedef could not make one (package locales)";
    }
  }

  bool found() const { return found_; }
  const std::string& reason() const { return reason_; }

  // The environment entries that choose the locale for the program.
  std::vector<std::string> environment() const {
    std::vector<std::string> entries = {std::string("LC_ALL=") + italian};
    if (!locpath_.empty()) {
      entries.push_back("LOCPATH=" + locpath_);
      // The C library leaks a little for LOCPATH (see the file).
      entries.push_back(
          "LSAN_OPTIONS=print_suppressions=0:suppressions=" ASSOCIATIONS_LOCPATH_SUPPRESSIONS);
    }
    return entries;
  }

  // The C library's text for `error` in this locale, as the program shows it.
  std::string error_text(int error) const {
    if (!locpath_.empty()) {
      ::setenv("LOCPATH", locpath_.c_str(), 1);
    }
    locale_t locale = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, italian, nullptr);
    std::string text = locale != nullptr ? ::strerror_l(error, locale) : std::strerror(error);
    if (locale != nullptr) {
      ::freelocale(locale);
    }
    ::unsetenv("LOCPATH");
    return text;
  }

 private:
  test_support::scratch_folder folder_;
  std::string locpath_;
  bool found_ = false;
  std::string reason_;
};

class translation_test : public testing::Test {
 protected:
  static void SetUpTestSuite() { locale = new italian_locale; }
  static void TearDownTestSuite() {
    delete locale;
    locale = nullptr;
  }

  void SetUp() override {
    if (!ASSOCIATIONS_HAS_CATALOGUES) {
      GTEST_SKIP() << "built without gettext's msgfmt: no catalogue to speak Italian with";
    }
  }

  // Runs the installed program in `folder`, with the locale chosen by `environment`.
  static test_support::child_result run(const test_support::scratch_folder& folder,
                                        std::vector<std::string> environment,
                                        std::vector<std::string> arguments = {}) {
    test_support::program_options options;
    options.program = ASSOCIATIONS_INSTALLED_PROGRAM;
    options.environment = std::move(environment);
    options.arguments = std::move(arguments);
    return test_support::run_program(folder.path(), options);
  }

  static italian_locale* locale;
};

italian_locale* translation_test::locale = nullptr;

TEST_F(translation_test, SpeaksItalianUnderAnItalianLocale) {
  if (!locale->found()) {
    GTEST_SKIP() << locale->reason();
  }
  test_support::scratch_folder folder;
  const auto missing = run(folder, locale->environment());
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.errors,
            "associations: associazione1.txt: " + locale->error_text(ENOENT) + "\n");

  write_file(folder.file("associazione1.txt"), "Tardi     9/9/2009\nPresto    3/3/2009\n");
  write_file(folder.file("associazione2.txt"), "Metà      5/5/2009\n");
  const auto warned = run(folder, locale->environment());
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.errors,
            "associations: associazione1.txt:2: ha una data anteriore a quella della riga "
            "precedente: il file non è in ordine di data\n"
            "associations: merge.txt:3: ha una data anteriore a quella della riga precedente: il "
            "file non è in ordine di data\n");

  const auto usage = run(folder, locale->environment(), {"in-più"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.errors,
            "associations: operando in più 'in-più'\n"
            "Usare 'associations --help' per maggiori informazioni.\n");

  const auto help = run(folder, locale->environment(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Uso: associations [OPZIONE]...\n")) << help.output;
  EXPECT_NE(help.output.find("  -q, --quiet    non segnala le righe tralasciate o modificate\n"),
            std::string::npos)
      << help.output;
  EXPECT_TRUE(help.output.ends_with("Vedere associations(1).\n")) << help.output;
}

// Only messages change with the locale: a run that reads, merges, warns and prints
// gives the same standard output, merge.txt and status in Italian as under C.
TEST_F(translation_test, OutputAndMergeAreTheSameBytesUnderEveryLocale) {
  if (!locale->found()) {
    GTEST_SKIP() << locale->reason();
  }
  const auto run_in = [](const std::vector<std::string>& environment) {
    test_support::scratch_folder folder;
    write_file(folder.file("associazione1.txt"),
               "Àlfa      5/3/2009\nBeta\t    7/6/2009\r\nGamma     1/2/2009\n"
               "Delta     99999999999/5/2009\nEpsilon   20/10/2009   \n");
    write_file(folder.file("associazione2.txt"),
               "Zeta      5/3/2009\nEta       ⅓/5/2009\nTheta     2/2/2009\n");
    auto result = run(folder, environment);
    return std::make_pair(result, read_file(folder.file("merge.txt")));
  };
  const auto [c_run, c_merge] = run_in({"LC_ALL=C"});
  const auto [it_run, it_merge] = run_in(locale->environment());
  EXPECT_EQ(it_run.status, c_run.status);
  EXPECT_EQ(it_run.output, c_run.output);
  EXPECT_EQ(it_merge, c_merge);
  EXPECT_NE(it_run.errors, c_run.errors) << "the warnings should be in Italian";
}

// English stays the default: under C, POSIX, a locale with no catalogue, or one
// the system lacks, every message is the English text, whatever LANGUAGE asks.
TEST_F(translation_test, EnglishUnderEveryOtherLocale) {
  test_support::scratch_folder folder;
  write_file(folder.file("associazione1.txt"), "Late      9/9/2009\nEarly     3/3/2009\n");
  test_support::scratch_folder missing;
  const auto runs = [&](const std::vector<std::string>& environment) {
    return std::vector<test_support::child_result>{
        run(missing, environment), run(folder, environment, {"--bogus"}), run(folder, environment)};
  };
  // The last run makes merge.txt for the ones after: it reads as the first did.
  write_file(folder.file("associazione2.txt"), "Mid       5/5/2009\n");
  const auto reference = runs({"LC_ALL=C"});
  ASSERT_EQ(reference[0].errors, "associations: associazione1.txt: No such file or directory\n");
  ASSERT_EQ(reference[1].errors,
            "associations: unrecognized option '--bogus'\n"
            "Try 'associations --help' for more information.\n");
  ASSERT_EQ(reference[2].errors,
            "associations: associazione1.txt:2: dated earlier than the line before it: the file "
            "is not in date order\n"
            "associations: merge.txt:3: dated earlier than the line before it: the file is not in "
            "date order\n");
  for (const std::vector<std::string>& environment : {std::vector<std::string>{"LC_ALL=POSIX"},
                                                      {"LC_ALL=C.UTF-8"},
                                                      {"LC_ALL=C", "LANGUAGE=it"},
                                                      {"LC_ALL=xx_YY.UTF-8"}}) {
    const auto there = runs(environment);
    for (std::size_t i = 0; i < there.size(); ++i) {
      EXPECT_EQ(there[i].errors, reference[i].errors) << environment.back();
      EXPECT_EQ(there[i].output, reference[i].output) << environment.back();
      EXPECT_EQ(there[i].status, reference[i].status) << environment.back();
    }
  }
}

}  // namespace
