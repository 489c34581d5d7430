// The program's messages in the user's language: an installed tree run under an
// Italian locale speaks Italian on standard error, while standard output,
// merge.txt and the exit status are the same bytes as under C; under C, POSIX or a
// locale without a catalogue every message is the English one.
#include <gtest/gtest.h>

#include <grp.h>
#include <locale.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/command_line.hpp"
#include "test_support.hpp"

// The leak the C library has for LOCPATH (support/glibc_locpath.supp), which this
// test's own newlocale() meets too, under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace {

using test_support::options_named;
using test_support::read_file;
using test_support::write_file;

constexpr const char* italian = "it_IT.UTF-8";

// Where an Italian locale can be found: the system's, or one made with localedef
// (LOCPATH) into the build's folder ASSOCIATIONS_LOCALE_FOLDER, once for all the
// tests. Empty when neither is there.
class italian_locale {
 public:
  italian_locale() {
    if (locale_t system = ::newlocale(LC_ALL_MASK, italian, nullptr); system != nullptr) {
      ::freelocale(system);
      found_ = true;
      return;
    }
    const std::filesystem::path folder = ASSOCIATIONS_LOCALE_FOLDER;
    const std::filesystem::path made = folder / italian;
    if (!std::filesystem::exists(made / "LC_CTYPE")) {
      // Made aside and renamed into place, so that a test running beside this
      // one sees the whole locale or none.
      std::filesystem::create_directories(folder);
      std::string aside = (folder / "making-XXXXXX").string();
      if (::mkdtemp(aside.data()) != nullptr) {
        const std::string fresh = aside + "/" + italian;
        // In the byte order of the machine the tests run on, which may not be the
        // one localedef runs on (under emulation).
        const char* const order =
            std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
        const std::string command = "localedef " + std::string(order) + " -i it_IT -f UTF-8 '" +
                                    fresh + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // localedef gives 1 for warnings about the locale's sources with the locale made.
        if (WIFEXITED(status) && WEXITSTATUS(status) <= 1 &&
            std::filesystem::exists(fresh + "/LC_CTYPE")) {
          std::rename(fresh.c_str(), made.c_str());  // or another test's is there
        }
        std::error_code ignored;
        std::filesystem::remove_all(aside, ignored);
      }
    }
    found_ = std::filesystem::exists(made / "LC_CTYPE");
    locpath_ = folder.string();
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

  // Skips without msgfmt, with which the catalogues are made.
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

// The options of the program's table, each as the --help text names them: "-q
// --quiet", "--help".
std::vector<std::string> options_of_the_table() {
  std::vector<std::string> named;
  for (const command_option& each : command_options) {
    named.push_back((each.letter != '\0' ? std::string("-") + each.letter + " --" : "--") +
                    each.long_name);
  }
  return named;
}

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
  const auto english = run(folder, {"LC_ALL=C"});
  const auto warned = run(folder, locale->environment());
  EXPECT_EQ(warned.status, 0);
  EXPECT_NE(warned.errors, english.errors);
  const std::string out_of_order = "associations: associazione1.txt:2: la data della riga";
  EXPECT_TRUE(warned.errors.starts_with(out_of_order)) << warned.errors;
  EXPECT_NE(warned.errors.find("anteriore"), std::string::npos) << warned.errors;
  EXPECT_NE(warned.errors.find("\nassociations: merge.txt:3: la data della riga"),
            std::string::npos)
      << warned.errors;

  // The operand in the C library's Italian quotation marks, as its getopt_long quotes.
  const auto usage = run(folder, locale->environment(), {"in-più"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.errors.starts_with("associations: operando \"in-più\"")) << usage.errors;
  EXPECT_NE(usage.errors.find("\"associations --help\""), std::string::npos) << usage.errors;
  EXPECT_EQ(usage.errors.find("extra operand"), std::string::npos) << usage.errors;
  // A letter it does not know, told by getopt_long in the C library's Italian,
  // where the C library has its Italian catalogue.
  const auto unknown = run(folder, locale->environment(), {"-x"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.errors.starts_with("associations: ")) << unknown.errors;
  if (std::filesystem::exists("/usr/share/locale/it/LC_MESSAGES/libc.mo")) {
    EXPECT_EQ(unknown.errors.find("invalid option"), std::string::npos) << unknown.errors;
  }

  const auto help = run(folder, locale->environment(), {"--help"});
  const auto english_help = run(folder, {"LC_ALL=C"}, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Uso: associations ")) << help.output;
  EXPECT_NE(help.output.find("Stato di uscita:"), std::string::npos) << help.output;
  EXPECT_TRUE(help.output.ends_with("associations(1).\n")) << help.output;
  // Every option the English text names, on a line of its own; no line of the
  // English text left as it was.
  const std::vector<std::string> options = options_named(help.output);
  EXPECT_EQ(options, options_named(english_help.output));
  EXPECT_EQ(options, options_of_the_table());
  EXPECT_EQ(test_support::help_layout_faults(help.output), std::vector<std::string>{});
  std::istringstream english_lines(english_help.output);
  for (std::string line; std::getline(english_lines, line);) {
    if (line.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      EXPECT_EQ(help.output.find(line), std::string::npos) << "left in English: " << line;
    }
  }
}

struct option_error {
  std::vector<std::string> arguments;
  std::string option;  // as the message quotes it
  std::string words;   // what the message says of it
};

// What the options cannot take is told in Italian from its first word, the option
// in the same quotes as the hint's, and never in the C library's English (whose
// Italian catalogue lacks the long options' messages).
TEST_F(translation_test, TellsOptionErrorsInItalian) {
  if (!locale->found()) {
    GTEST_SKIP() << locale->reason();
  }
  test_support::scratch_folder folder;
  for (const option_error& each : {option_error{{"--bogus"}, "--bogus", "non riconosciuta"},
                                   option_error{{"--help=3"}, "--help", "non accetta argomenti"},
                                   option_error{{"--qu=sì"}, "--quiet", "non accetta argomenti"},
                                   option_error{{"-x"}, "x", "non valida"}}) {
    const auto usage = run(folder, locale->environment(), each.arguments);
    EXPECT_EQ(usage.status, 2);
    const std::size_t line_end = usage.errors.find('\n');
    const std::string line = usage.errors.substr(0, line_end);
    EXPECT_TRUE(line.starts_with("associations: ")) << line;
    EXPECT_NE(line.find("opzione"), std::string::npos) << line;
    EXPECT_NE(line.find('"' + each.option + '"'), std::string::npos) << line;
    EXPECT_NE(line.find(each.words), std::string::npos) << line;
    EXPECT_EQ(line.find("'" + each.option), std::string::npos) << line;
    EXPECT_EQ(line.find("option "), std::string::npos) << line;
    EXPECT_NE(usage.errors.find("\"associations --help\"", line_end), std::string::npos)
        << usage.errors;
  }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set decides, as in the C
// library: an Italian LC_ALL over LANG=C speaks Italian, LC_ALL=C over an Italian
// LANG does not.
TEST_F(translation_test, TheFirstLocaleVariableSetDecides) {
  if (!locale->found()) {
    GTEST_SKIP() << locale->reason();
  }
  test_support::scratch_folder folder;
  std::vector<std::string> italian_over_c = locale->environment();
  italian_over_c.push_back("LANG=C");
  const auto spoken = run(folder, italian_over_c, {"x"});
  EXPECT_TRUE(spoken.errors.starts_with("associations: operando \"x\"")) << spoken.errors;
  std::vector<std::string> c_over_italian = locale->environment();
  c_over_italian.front() = "LC_ALL=C";
  c_over_italian.push_back(std::string("LANG=") + italian);
  const auto english = run(folder, c_over_italian, {"x"});
  EXPECT_TRUE(english.errors.starts_with("associations: extra operand 'x'")) << english.errors;
}

// A locale whose character set the system lacks still gives its language, in
// the characters of the C locale.
TEST_F(translation_test, ItalianWhereTheCharacterSetIsMissing) {
  if (!locale->found()) {
    GTEST_SKIP() << locale->reason();
  }
  std::vector<std::string> environment = locale->environment();
  environment.front() = "LC_ALL=";
  environment.push_back("LC_CTYPE=xx_YY.UTF-8");
  environment.push_back(std::string("LC_MESSAGES=") + italian);
  test_support::scratch_folder folder;
  const auto usage = run(folder, environment, {"x"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.errors.starts_with("associations: operando \"x\"")) << usage.errors;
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

namespace fs = std::filesystem;

// The Italian catalogue's place below a catalogues' folder.
constexpr const char* italian_catalogue = "it/LC_MESSAGES/associations.mo";

// A message and a translation of it, of a catalogue.
using catalogue_entry = std::pair<std::string, std::string>;

// The entry every catalogue made here holds besides the one it is about: when its
// translation shows, the catalogue was read.
const catalogue_entry control_entry = {"Try '%s --help' for more information.\n", "CONTROL %s\n"};
constexpr const char* control_line = "CONTROL associations\n";

std::string po_string(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else {
      if (c == '"' || c == '\\') {
        quoted += '\\';
      }
      quoted += c;
    }
  }
  return '"' + quoted + '"';
}

// Makes `folder` and those of its parents that are missing, each 0755 whatever
// the umask.
void make_folders(const fs::path& folder) {
  if (fs::exists(folder)) {
    return;
  }
  make_folders(folder.parent_path());
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
}

// Compiles a catalogue of `entries` into `catalogue`, with msgfmt and without its
// checks, as anyone could make one. Folders it makes are 0755, the catalogue 0644.
void make_catalogue(const fs::path& catalogue, const std::vector<catalogue_entry>& entries) {
  make_folders(catalogue.parent_path());
  std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n";
  for (const auto& [message, translation] : entries) {
    po += "\nmsgid " + po_string(message) + "\nmsgstr " + po_string(translation) + "\n";
  }
  const fs::path source = catalogue.parent_path() / "catalogue.po";
  write_file(source, po);
  const std::string command = std::string(ASSOCIATIONS_MSGFMT) + " -o '" + catalogue.string() +
                              "' '" + source.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove(source);
  fs::permissions(catalogue, fs::perms(0644));
}

// A copy of the installed program in the folder `bin`, made with its parents
// (0755), and the catalogues' folder it looks in.
struct program_copy {
  fs::path program;
  fs::path catalogues;
};

program_copy copy_program(const fs::path& bin) {
  make_folders(bin);
  const fs::path program = bin / "associations";
  fs::copy_file(ASSOCIATIONS_INSTALLED_PROGRAM, program);
  return {program, fs::weakly_canonical(bin / ASSOCIATIONS_RELATIVE_LOCALEDIR)};
}

// Gives `path` and everything below it to `owner`.
void give_tree(const fs::path& path, uid_t owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner, 0), 0) << path;
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), owner, 0), 0) << entry.path();
    }
  }
}

constexpr uid_t nobody = 65534;

class catalogue_test : public translation_test {
 protected:
  void SetUp() override {
    translation_test::SetUp();
    if (IsSkipped()) {
      return;
    }
    if (!locale->found()) {
      GTEST_SKIP() << locale->reason();
    }
    write_file(work_.file("associazione1.txt"), "Big       99999999999/5/2009\n");
    write_file(work_.file("associazione2.txt"), "Mid       5/5/2009\n");
  }

  // Runs `program` in a folder of two inputs, the first with a number that does
  // not fit 32 bits, under the Italian locale.
  test_support::child_result run_italian(const fs::path& program,
                                         std::vector<std::string> arguments) const {
    test_support::program_options options;
    options.program = program.string();
    options.environment = locale->environment();
    options.arguments = std::move(arguments);
    return test_support::run_program(work_.path(), options);
  }

  test_support::scratch_folder scratch_;
  test_support::scratch_folder work_;
};

struct planted_case {
  const char* what;
  const char* translation;
  const char* when_trusted;  // the first line the run gives where the folder is trusted
};

class planted_catalogue_test : public catalogue_test,
                               public testing::WithParamInterface<planted_case> {};

// A copy of the program in a folder of the world-writable temporary folder, and a
// catalogue another user made in that folder where the copy looks for one: the
// catalogue is not read, and the run says in English what it would say anyway.
TEST_P(planted_catalogue_test, IsNotReadFromAFolderOthersCanWrite) {
  const fs::path temporary = scratch_.path() / "tmp";
  fs::create_directory(temporary);
  fs::permissions(temporary, fs::perms(01777));
  const program_copy copy = copy_program(temporary / "bin4711");
  ASSERT_EQ(copy.catalogues, temporary / "share" / "locale");
  make_catalogue(copy.catalogues / italian_catalogue,
                 {{"extra operand '%s'", GetParam().translation}, control_entry});
  if (::geteuid() == 0) {
    give_tree(temporary / "share", nobody);
  }
  const auto planted = run_italian(copy.program, {"in-più"});
  EXPECT_EQ(planted.status, 2);
  EXPECT_EQ(planted.errors.find("PLANTED"), std::string::npos) << planted.errors;
  EXPECT_EQ(planted.errors.find(control_line), std::string::npos) << planted.errors;
  if (!fs::exists(fs::path(ASSOCIATIONS_LOCALEDIR) / italian_catalogue)) {
    EXPECT_EQ(planted.errors,
              "associations: extra operand 'in-più'\n"
              "Try 'associations --help' for more information.\n");
  }

  // The same tree, no longer writable by others, is read.
  fs::permissions(temporary, fs::perms(0755));
  if (::geteuid() == 0) {
    give_tree(temporary / "share", 0);
  }
  const auto trusted = run_italian(copy.program, {"in-più"});
  EXPECT_EQ(trusted.status, 2);
  EXPECT_EQ(trusted.errors, GetParam().when_trusted + std::string(control_line));
}

INSTANTIATE_TEST_SUITE_P(
    planted, planted_catalogue_test,
    testing::Values(planted_case{"PlainText", "PLANTED %s", "associations: PLANTED in-più\n"},
                    planted_case{"MoreConversionsThanArguments",
                                 "PLANTED %s %s %s %s %s %s %s %s %s %s %s %s %s",
                                 "associations: extra operand 'in-più'\n"}),
    [](const testing::TestParamInfo<planted_case>& info) { return std::string(info.param.what); });

struct conversion_case {
  const char* what;
  const char* message;
  const char* translation;
  std::vector<std::string> arguments;  // of the run that gives the message
  const char* line;                    // the message's line the run gives
};

constexpr const char* extra_operand = "extra operand '%s'";
constexpr const char* clamped = "a number does not fit 32 bits and is read as %d";
constexpr const char* english_operand = "associations: extra operand 'x'\n";
constexpr const char* english_clamped =
    "associations: associazione1.txt:1: a number does not fit 32 bits and is read as 2147483647\n";

class installed_catalogue_test : public catalogue_test,
                                 public testing::WithParamInterface<conversion_case> {};

// A catalogue installed beside the program, in folders no other user can write,
// whose translation of a message takes other arguments than the message: the
// English message is printed instead, and the rest of the catalogue is used.
TEST_P(installed_catalogue_test, GivesATranslationOnlyWhenItsConversionsTakeTheArguments) {
  const conversion_case& c = GetParam();
  const fs::path prefix = scratch_.path() / "prefix";
  const program_copy copy = copy_program(prefix / "bin");
  make_catalogue(copy.catalogues / italian_catalogue, {{c.message, c.translation}, control_entry});
  const auto control = run_italian(copy.program, {"x"});
  ASSERT_TRUE(control.errors.ends_with(control_line))
      << "the catalogue is read: " << control.errors;

  const auto run = run_italian(copy.program, c.arguments);
  EXPECT_LT(run.status, test_support::killed_by) << run.errors;
  EXPECT_NE(run.errors.find(c.line), std::string::npos) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    conversions, installed_catalogue_test,
    testing::Values(
        conversion_case{"ExtraString", extra_operand, "operando %s %s", {"x"}, english_operand},
        conversion_case{"IntegerForString", extra_operand, "operando %d", {"x"}, english_operand},
        conversion_case{"CountStored", extra_operand, "operando %s%n", {"x"}, english_operand},
        conversion_case{
            "WidthFromAnArgument", extra_operand, "operando %*s", {"x"}, english_operand},
        conversion_case{
            "PositionPastTheArguments", extra_operand, "operando %2$s", {"x"}, english_operand},
        // A width past the message line's room: vsnprintf would fill 2 GiB of
        // padding, and give nothing.
        conversion_case{
            "WidthPastTheLine", extra_operand, "W[%2147483647s]", {"x"}, english_operand},
        conversion_case{"PrecisionPastTheLine", clamped, "letto come %.9000d", {}, english_clamped},
        conversion_case{"StringForInteger", clamped, "letto come %s", {}, english_clamped},
        conversion_case{"SameConversions",
                        extra_operand,
                        "operando \"%s\" in più",
                        {"x"},
                        "associations: operando \"x\" in più\n"},
        conversion_case{"PositionalTakenTwice",
                        extra_operand,
                        "operando %1$s (%1$s)",
                        {"x"},
                        "associations: operando x (x)\n"},
        conversion_case{"PositionalInteger",
                        clamped,
                        "letto come %1$d",
                        {},
                        "associations: associazione1.txt:1: letto come 2147483647\n"}),
    [](const testing::TestParamInfo<conversion_case>& info) {
      return std::string(info.param.what);
    });

// In secure execution (a setuid program, here) the folder beside the program is
// never read, however trusted. The C library then ignores LOCPATH, so no Italian
// locale made here could be used; but gettext looks C.UTF-8, which every system
// has, up as a language of its own, so a catalogue made for it shows which
// folder was read.
TEST_F(translation_test, SecureExecutionNeverReadsTheFolderBesideTheProgram) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a setuid program that another user runs needs root";
  }
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << emulator << " runs a setuid program with the user's own rights";
  }
  test_support::scratch_folder scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  const program_copy copy = copy_program(scratch.path() / "prefix" / "bin");
  fs::permissions(scratch.path() / "prefix", fs::perms(0755));
  make_catalogue(copy.catalogues / "C.UTF-8/LC_MESSAGES/associations.mo",
                 {{extra_operand, "OPERANDO %s"}});
  struct statvfs mounted {};
  ASSERT_EQ(::statvfs(copy.program.c_str(), &mounted), 0);
  if ((mounted.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << "the temporary folder is mounted nosuid";
  }
  // Runs the program as nobody, under C.UTF-8.
  const auto run_as_nobody = [&] {
    return test_support::run_in_child([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        ::_exit(124);
      }
      char* const arguments[] = {const_cast<char*>("associations"), const_cast<char*>("x"),
                                 nullptr};
      // LeakSanitizer cannot look into a setuid process.
      char* const environment[] = {const_cast<char*>("LC_ALL=C.UTF-8"),
                                   const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
      ::execve(copy.program.c_str(), arguments, environment);
      ::_exit(125);
    });
  };
  const auto plain = run_as_nobody();
  ASSERT_EQ(plain.status, 2) << plain.errors;
  if (!plain.errors.starts_with("associations: OPERANDO x\n")) {
    GTEST_SKIP() << "this C library does not look up catalogues for C.UTF-8: " << plain.errors;
  }
  fs::permissions(copy.program, fs::perms(04755));
  const auto secure = run_as_nobody();
  EXPECT_EQ(secure.status, 2) << secure.errors;
  EXPECT_TRUE(secure.errors.starts_with("associations: extra operand 'x'\n")) << secure.errors;
}

}  // namespace
