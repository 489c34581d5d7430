#include "process/messages.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

struct format_case {
  const char* what;
  const char* message;
  const char* translation;
  bool agree;
};

class conversions_agree_test : public testing::TestWithParam<format_case> {};

TEST_P(conversions_agree_test, TellsWhetherATranslationTakesTheMessagesArguments) {
  const format_case& c = GetParam();
  EXPECT_EQ(conversions_agree(c.message, c.translation), c.agree)
      << '"' << c.message << "\" and \"" << c.translation << '"';
}

INSTANTIATE_TEST_SUITE_P(
    formats, conversions_agree_test,
    testing::Values(
        format_case{"SameConversions", "extra operand '%s'", "operando in più \"%s\"", true},
        format_case{"NoConversions", "out of memory", "memoria esaurita", true},
        format_case{"PercentSigns", "100%% of %s", "il 100%% di %s", true},
        format_case{"WidthRightAfterThePercent", "%d", "%5d", true},
        format_case{"FlagsWidthsAndPrecisionsMayDiffer", "%s is %d, %s", "%-10s è %+05d, %.3s",
                    true},
        format_case{"LengthsThatMeanTheSame", "%lf %hhd %lld %C %S", "%f %hhd %qd %lc %ls", true},
        format_case{"EveryKindInTheSameOrder", "%d %i %u %o %x %X %e %a %g %Lf %c %s %p %zu %jd",
                    "%i %d %o %u %X %x %E %A %G %LF %c %s %p %zu %jd", true},
        format_case{"PositionalReordering", "%s is %d", "%2$d è %1$s", true},
        format_case{"PositionalInOrder", "Reads %s and %s into %s", "In %3$s: %1$s, %2$s", true},
        format_case{"PositionalTakenTwice", "%s", "%1$s, %1$s", true},
        format_case{"PositionalWidths", "%*d", "%2$*1$d", true},
        format_case{"SequentialWidths", "%*.*s", "%*.*s", true},
        format_case{"ExtraConversion", "extra operand '%s'",
                    "PLANTED %s %s %s %s %s %s %s %s %s %s %s %s %s", false},
        format_case{"MissingConversion", "extra operand '%s'", "operando in più", false},
        format_case{"IntegerForString", "extra operand '%s'", "operando in più %d", false},
        format_case{"StringForInteger", "is read as %d", "letto come %s", false},
        format_case{"UnsignedForSigned", "is read as %d", "letto come %u", false},
        format_case{"AnotherLength", "is read as %d", "letto come %ld", false},
        format_case{"WideCharacterForCharacter", "%c", "%C", false},
        format_case{"CountStored", "extra operand '%s'", "operando %s%n", false},
        format_case{"CountStoredInBoth", "%n", "%n", false},
        format_case{"WidthFromAnArgument", "extra operand '%s'", "operando %*s", false},
        format_case{"PrecisionFromAnArgument", "extra operand '%s'", "operando %.*s", false},
        format_case{"PositionPastTheArguments", "extra operand '%s'", "operando %2$s", false},
        format_case{"PositionZero", "out of memory", "memoria %0$s", false},
        format_case{"PositionPastTheRoom", "out of memory", "memoria %33$s", false},
        format_case{"PositionZeroInPlaceOfTheFirst", "%s", "%0$s", false},
        format_case{"PositionThatOverflows", "%s", "%4294967297$s", false},
        format_case{"PositionalGapInBoth", "%2$s", "%2$s", false},
        format_case{"PositionalTypesSwapped", "%s is %d", "%2$s è %1$d", false},
        format_case{"PositionalTwoTypes", "%s is %d", "%1$s è %2$d (%1$d)", false},
        format_case{"PositionalArgumentLeftOut", "%s and %s", "%2$s", false},
        format_case{"PositionalAndSequentialMixed", "%s and %s", "%1$s e %s", false},
        format_case{"SequentialAndPositionalMixed", "%s and %s", "%s e %2$s", false},
        format_case{"SequentialWidthInPositional", "%*d", "%2$*d", false},
        format_case{"SequentialPrecisionInPositional", "out of memory", "memoria %1$.*s", false},
        format_case{"PositionalPrecisionInSequential", "%s", "%s %.*1$s", false},
        format_case{"MixedWhereTheCountsAgree", "%s", "%1$s %s", false},
        format_case{"PercentAtTheEnd", "extra operand '%s'", "operando %s %", false},
        format_case{"ErrorText", "extra operand '%s'", "operando %s: %m", false},
        format_case{"UnknownConversion", "extra operand '%s'", "operando %s %y", false},
        format_case{"LongDoubleInteger", "%d", "%Ld", false},
        format_case{"ShortFloating", "%f", "%hf", false},
        format_case{"BadLengthInBoth", "%Ld", "%Ld", false},
        format_case{"LongWideString", "%S", "%lS", false},
        format_case{"ALengthWithoutConversion", "%s", "%s %l", false},
        // Widths and precisions up to the message line's room.
        format_case{"WidthOfTheWholeLine", "%s", "%8192s", true},
        format_case{"PrecisionOfTheWholeLine", "%d", "%.8192d", true},
        format_case{"WidthPastTheLine", "%s", "%8193s", false},
        format_case{"PrecisionPastTheLine", "%s", "%.8193s", false},
        format_case{"FlaggedWidthPastTheLine", "%d", "%-08193d", false},
        format_case{"PositionalWidthPastTheLine", "%s", "%1$9000s", false},
        format_case{"WidthPastTheLineInBoth", "%9000s", "%9000s", false},
        format_case{"WidthThatStallsPrintf", "%s", "W[%2147483647s]", false},
        format_case{"WidthThatOverflows", "%d", "%4294967304d", false}),
    [](const testing::TestParamInfo<format_case>& info) { return std::string(info.param.what); });

// Up to 32 arguments are read, sequential or positional; a format of more is refused.
TEST(conversions_agree, ReadsUpToThirtyTwoArguments) {
  std::string thirty_two;
  std::string reversed;
  for (int i = 1; i <= 32; ++i) {
    thirty_two += "%d ";
    reversed = "%" + std::to_string(i) + "$d " + reversed;
  }
  EXPECT_TRUE(conversions_agree(thirty_two.c_str(), thirty_two.c_str()));
  EXPECT_TRUE(conversions_agree(thirty_two.c_str(), reversed.c_str()));
  // The last position past the room by a digit, the others all there.
  std::string past_by_a_digit;
  for (int i = 1; i <= 31; ++i) {
    past_by_a_digit += "%" + std::to_string(i) + "$d ";
  }
  EXPECT_FALSE(conversions_agree(thirty_two.c_str(), (past_by_a_digit + "%320$d").c_str()));
  EXPECT_TRUE(conversions_agree(thirty_two.c_str(), (past_by_a_digit + "%32$d").c_str()));
  const std::string thirty_three = thirty_two + "%d";
  EXPECT_FALSE(conversions_agree(thirty_three.c_str(), thirty_three.c_str()));
  const std::string thirty_three_wide = thirty_two + "%*d";
  EXPECT_FALSE(conversions_agree(thirty_two.c_str(), thirty_three_wide.c_str()));
}

// An installed tree: PREFIX/bin/associations and the catalogues' folder seen from
// bin, in a scratch folder of its own.
class catalogue_tree : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    test_support::write_file(program_, "");
    fs::permissions(program_, fs::perms(0755));
    fs::create_directories(catalogues());
    for (const fs::path& folder : {prefix_, bin_, prefix_ / "share", catalogues()}) {
      fs::permissions(folder, fs::perms(0755));
    }
  }

  fs::path catalogues() const {
    return fs::weakly_canonical(bin_ / ASSOCIATIONS_RELATIVE_LOCALEDIR);
  }

  // The folder catalogue_folder() gives for the program of the tree.
  std::string folder_found(bool secure_execution = false) const {
    char out[PATH_MAX];
    return catalogue_folder(program_.c_str(), secure_execution, out);
  }

  test_support::scratch_folder scratch_;
  const fs::path prefix_ = fs::canonical(scratch_.path()) / "prefix";
  const fs::path bin_ = prefix_ / "bin";
  const fs::path program_ = bin_ / "associations";
};

TEST_F(catalogue_tree, TakesTheFolderBesideTheProgramWhenNoOtherUserCanWriteIt) {
  ASSERT_EQ(catalogues(), prefix_ / "share" / "locale");
  EXPECT_EQ(folder_found(), catalogues().string());
  // Above the installation's root nothing is asked.
  fs::permissions(scratch_.path(), fs::perms(01777));
  EXPECT_EQ(folder_found(), catalogues().string());
}

TEST_F(catalogue_tree, NeverInSecureExecution) {
  EXPECT_EQ(folder_found(true), ASSOCIATIONS_LOCALEDIR);
}

struct tree_case {
  const char* what;
  // Changes the tree, given its prefix.
  std::function<void(const fs::path&)> change;
};

class untrusted_tree_test : public catalogue_tree, public testing::WithParamInterface<tree_case> {};

TEST_P(untrusted_tree_test, TakesTheConfiguredFolderInstead) {
  ASSERT_EQ(folder_found(), catalogues().string()) << "the tree is trusted as it was made";
  GetParam().change(prefix_);
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
}

INSTANTIATE_TEST_SUITE_P(
    trees, untrusted_tree_test,
    testing::Values(
        tree_case{"RootWritableByOthersStickyAsTmp",
                  [](const fs::path& prefix) { fs::permissions(prefix, fs::perms(01777)); }},
        tree_case{"RootWritableByGroup",
                  [](const fs::path& prefix) { fs::permissions(prefix, fs::perms(0775)); }},
        tree_case{
            "ShareWritableByOthers",
            [](const fs::path& prefix) { fs::permissions(prefix / "share", fs::perms(0757)); }},
        tree_case{"LocaleWritableByGroup",
                  [](const fs::path& prefix) {
                    fs::permissions(prefix / "share" / "locale", fs::perms(0775));
                  }},
        tree_case{"NoCatalogueFolder",
                  [](const fs::path& prefix) { fs::remove(prefix / "share" / "locale"); }},
        tree_case{"CatalogueFolderIsAFile",
                  [](const fs::path& prefix) {
                    fs::remove(prefix / "share" / "locale");
                    test_support::write_file(prefix / "share" / "locale", "");
                  }},
        tree_case{"LinkOutOfTheTreeIntoAFolderOthersCanWrite",
                  [](const fs::path& prefix) {
                    const fs::path open = prefix.parent_path() / "open";
                    fs::create_directories(open / "share" / "locale");
                    fs::permissions(open, fs::perms(0777));
                    fs::remove_all(prefix / "share");
                    fs::create_directory_symlink(open / "share", prefix / "share");
                  }},
        tree_case{"NoProgram",
                  [](const fs::path& prefix) { fs::remove(prefix / "bin" / "associations"); }}),
    [](const testing::TestParamInfo<tree_case>& info) { return std::string(info.param.what); });

// The catalogues' folder with a language in it, share/locale/LANGUAGE/LC_MESSAGES
// holding the program's catalogue, each trusted as the tree is.
fs::path plant_language(const fs::path& prefix, const char* language) {
  const fs::path messages = prefix / "share" / "locale" / language / "LC_MESSAGES";
  fs::create_directories(messages);
  test_support::write_file(messages / "associations.mo", "");
  fs::permissions(messages.parent_path(), fs::perms(0755));
  fs::permissions(messages, fs::perms(0755));
  fs::permissions(messages / "associations.mo", fs::perms(0644));
  return messages;
}

// A folder beside the tree that every user may write, and a catalogue in it.
fs::path open_folder(const fs::path& prefix) {
  const fs::path open = prefix.parent_path() / "open";
  fs::create_directories(open / "LC_MESSAGES");
  test_support::write_file(open / "LC_MESSAGES" / "associations.mo", "");
  fs::permissions(open, fs::perms(0777));
  return open;
}

// Whatever stands in the catalogues' folder on the way to a catalogue (a
// language's folder, its LC_MESSAGES, the catalogue itself), of any language, is
// trusted as the folders above it are, or the configured folder is taken.
INSTANTIATE_TEST_SUITE_P(
    languages, untrusted_tree_test,
    testing::Values(
        tree_case{"LanguageWritableByOthers",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, "it").parent_path(), fs::perms(0757));
                  }},
        tree_case{"LanguageWritableByGroup",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, "it").parent_path(), fs::perms(0775));
                  }},
        tree_case{"MessagesWritableByOthersStickyAsTmp",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, "it"), fs::perms(01777));
                  }},
        tree_case{"MessagesWritableByGroup",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, "it"), fs::perms(0775));
                  }},
        tree_case{"CatalogueWritableByOthers",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, "it") / "associations.mo",
                                    fs::perms(0646));
                  }},
        tree_case{"CatalogueWritableByGroup",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, "it") / "associations.mo",
                                    fs::perms(0664));
                  }},
        tree_case{"AnotherLanguageWritableByOthers",
                  [](const fs::path& prefix) {
                    plant_language(prefix, "it");
                    fs::permissions(plant_language(prefix, "de"), fs::perms(0777));
                  }},
        tree_case{"LanguageALinkToAFolderOthersCanWrite",
                  [](const fs::path& prefix) {
                    fs::create_directory_symlink(open_folder(prefix),
                                                 prefix / "share" / "locale" / "it");
                  }},
        tree_case{"LanguageALinkToNothingYet",
                  [](const fs::path& prefix) {
                    fs::create_directory_symlink(open_folder(prefix) / "it",
                                                 prefix / "share" / "locale" / "it");
                  }},
        tree_case{"MessagesALinkToAFolderOthersCanWrite",
                  [](const fs::path& prefix) {
                    const fs::path messages = plant_language(prefix, "it");
                    fs::remove_all(messages);
                    fs::create_directory_symlink(open_folder(prefix) / "LC_MESSAGES", messages);
                  }},
        tree_case{"CatalogueALinkToAFileOthersCanWrite",
                  [](const fs::path& prefix) {
                    const fs::path catalogue = plant_language(prefix, "it") / "associations.mo";
                    fs::remove(catalogue);
                    fs::create_symlink(open_folder(prefix) / "LC_MESSAGES" / "associations.mo",
                                       catalogue);
                  }},
        tree_case{"CatalogueAFolder",
                  [](const fs::path& prefix) {
                    const fs::path catalogue = plant_language(prefix, "it") / "associations.mo";
                    fs::remove(catalogue);
                    fs::create_directory(catalogue);
                    fs::permissions(catalogue, fs::perms(0755));
                  }},
        tree_case{"LongLanguageNameMessagesWritableByOthers",
                  [](const fs::path& prefix) {
                    fs::permissions(plant_language(prefix, std::string(NAME_MAX, 'l').c_str()),
                                    fs::perms(0777));
                  }},
        tree_case{"CatalogueAFifo",
                  [](const fs::path& prefix) {
                    const fs::path catalogue = plant_language(prefix, "it") / "associations.mo";
                    fs::remove(catalogue);
                    ::mkfifo(catalogue.c_str(), 0644);
                  }}),
    [](const testing::TestParamInfo<tree_case>& info) { return std::string(info.param.what); });

// What can stand in the catalogues' folder where no other user has a way to a
// catalogue: trusted languages, a language without LC_MESSAGES or without the
// program's catalogue, a regular file (as locale.alias), and links, of the
// languages alone, to trusted files or languages in folders trusted up to the one
// that holds them and the program.
TEST_F(catalogue_tree, TrustsLanguagesNoOtherUserCanWrite) {
  const fs::path locale = prefix_ / "share" / "locale";
  plant_language(prefix_, "it");
  plant_language(prefix_, "de");
  fs::remove(plant_language(prefix_, "fr") / "associations.mo");
  fs::remove_all(plant_language(prefix_, "es"));
  test_support::write_file(locale / "locale.alias", "");
  fs::permissions(locale / "locale.alias", fs::perms(0644));
  fs::create_directory_symlink("it", locale / "it_IT");
  fs::create_symlink("locale.alias", locale / "alias");
  // Right under "/": only "/" is above it.
  fs::create_directory_symlink("/usr", locale / "usr");
  EXPECT_EQ(folder_found(), locale.string());

  // A link out of the tree, to a language in a folder beside it, is asked up to
  // the folder that holds both.
  const fs::path beside = prefix_.parent_path() / "beside";
  fs::create_directories(beside);
  fs::permissions(beside, fs::perms(0755));
  fs::rename(locale / "de", beside / "de");
  fs::create_directory_symlink(beside / "de", locale / "de");
  EXPECT_EQ(folder_found(), locale.string());
  fs::permissions(beside / "de", fs::perms(0777));
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
  fs::permissions(beside / "de", fs::perms(0755));
  fs::permissions(beside, fs::perms(0775));
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
  fs::permissions(beside, fs::perms(0755));
  fs::permissions(prefix_.parent_path(), fs::perms(0777));
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
  fs::permissions(prefix_.parent_path(), fs::perms(0700));
  EXPECT_EQ(folder_found(), locale.string());
}

// A link within the tree, or out of it to folders that are all trusted up to "/",
// is followed: the folder given is where it leads.
TEST_F(catalogue_tree, FollowsLinksToFoldersNoOtherUserCanWrite) {
  const fs::path inside = prefix_ / "data";
  fs::create_directories(inside / "locale");
  fs::permissions(inside, fs::perms(0755));
  fs::permissions(inside / "locale", fs::perms(0755));
  fs::remove_all(prefix_ / "share");
  fs::create_directory_symlink(inside, prefix_ / "share");
  EXPECT_EQ(folder_found(), (inside / "locale").string());

  // Out of the tree to a folder beside it: asked up to the folder holding both.
  const fs::path beside = prefix_.parent_path() / "prefix2";
  fs::create_directories(beside / "locale");
  fs::permissions(beside, fs::perms(0755));
  fs::permissions(beside / "locale", fs::perms(0755));
  fs::remove(prefix_ / "share");
  fs::create_directory_symlink(beside, prefix_ / "share");
  EXPECT_EQ(folder_found(), (beside / "locale").string());
  fs::permissions(prefix_.parent_path(), fs::perms(0777));
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
  fs::permissions(prefix_.parent_path(), fs::perms(0700));

  const fs::path system = "/usr/share";
  if (!fs::is_directory(system / "locale")) {
    GTEST_SKIP() << "no /usr/share/locale to lead a link to";
  }
  fs::remove(prefix_ / "share");
  fs::create_directory_symlink(system, prefix_ / "share");
  EXPECT_EQ(folder_found(), "/usr/share/locale");
}

// A link that makes the program's own folder the catalogues' is followed, and the
// folders above it are not asked: they hold the program too.
TEST_F(catalogue_tree, TheProgramsOwnFolderIsAskedAlone) {
  fs::remove_all(prefix_ / "share");
  fs::create_directory(prefix_ / "share");
  fs::permissions(prefix_ / "share", fs::perms(0755));
  fs::create_directory_symlink(bin_, prefix_ / "share" / "locale");
  EXPECT_EQ(folder_found(), bin_.string());
  fs::permissions(prefix_, fs::perms(01777));
  EXPECT_EQ(folder_found(), bin_.string());
}

// A language that is a link to the installation's own folder, or to "/": the
// folders above the one that holds it are asked up to the root they share with
// the program's, once each, and the answer is the one without the link.
TEST_F(catalogue_tree, ALanguageLinkToAFolderAboveTheProgramIsAskedOnce) {
  const std::string without = folder_found();
  fs::create_directory_symlink(prefix_, catalogues() / "xx");
  EXPECT_EQ(folder_found(), without);
  fs::remove(catalogues() / "xx");
  fs::create_directory_symlink("/", catalogues() / "xx");
  EXPECT_NE(folder_found(), "");
}

// A program whose folder's name and the relative folder's make PATH_MAX bytes
// without their NUL takes the configured folder: the name is never cut, which
// could name another folder.
TEST_F(catalogue_tree, ANameTooLongToHoldIsNotCut) {
  const std::string relative = ASSOCIATIONS_RELATIVE_LOCALEDIR;
  const std::size_t length = PATH_MAX - 1 - relative.size();  // of the program's folder
  fs::path folder = prefix_;
  while (folder.string().size() < length) {
    const std::size_t room = length - folder.string().size() - 1;
    folder /= std::string(room <= 200 ? room : std::min<std::size_t>(200, room - 2), 'd');
  }
  ASSERT_EQ(folder.string().size(), length);
  fs::create_directories(folder);
  const fs::path program = folder / "associations";
  test_support::write_file(program, "");
  // The folder that the name cut by its last byte names, trusted as the rest.
  const fs::path cut = (folder / relative.substr(0, relative.size() - 1)).lexically_normal();
  fs::create_directories(cut);
  fs::create_directories((folder / relative).lexically_normal());
  for (const fs::path& start : {folder, cut}) {
    for (fs::path up = start; up != prefix_.parent_path(); up = up.parent_path()) {
      fs::permissions(up, fs::perms(0755));
    }
  }
  char out[PATH_MAX];
  EXPECT_STREQ(catalogue_folder(program.c_str(), false, out), ASSOCIATIONS_LOCALEDIR);
}

// A catalogues' folder whose languages cannot be read (no descriptor is left to
// read them with) is not trusted.
TEST_F(catalogue_tree, WhatCannotBeAskedIsNotTrusted) {
  plant_language(prefix_, "it");
  ASSERT_EQ(folder_found(), catalogues().string());
  const std::string expected = ASSOCIATIONS_LOCALEDIR;
  const auto run = test_support::run_in_child([&] {
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    const rlimit none_left{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    if (lowest_free < 0 || ::setrlimit(RLIMIT_NOFILE, &none_left) != 0) {
      std::_Exit(2);
    }
    std::_Exit(folder_found() == expected ? 0 : 1);
  });
  EXPECT_EQ(run.status, 0);
}

// Folders of the program file's owner are trusted as root's are; another user's are not.
TEST_F(catalogue_tree, TrustsRootAndTheProgramsOwnerAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  constexpr uid_t someone = 54321;
  constexpr uid_t someone_else = 54322;
  const fs::path locale = prefix_ / "share" / "locale";
  ASSERT_EQ(::chown(locale.c_str(), someone, 0), 0);
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
  for (const fs::path& path : {prefix_, prefix_ / "share", locale, program_}) {
    ASSERT_EQ(::chown(path.c_str(), someone, 0), 0);
  }
  EXPECT_EQ(folder_found(), locale.string());
  // Root's folders are trusted whoever owns the program.
  ASSERT_EQ(::chown(prefix_.c_str(), 0, 0), 0);
  EXPECT_EQ(folder_found(), locale.string());
  ASSERT_EQ(::chown(program_.c_str(), someone_else, 0), 0);
  EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
}

// Each place on the way to a catalogue, of another user's, is not trusted: the
// language's folder, its LC_MESSAGES, the catalogue; the program's owner's are.
TEST_F(catalogue_tree, TrustsRootAndTheProgramsOwnerAloneWithTheLanguages) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  constexpr uid_t someone = 54321;
  const fs::path messages = plant_language(prefix_, "it");
  for (const fs::path& place : {messages.parent_path(), messages, messages / "associations.mo"}) {
    SCOPED_TRACE(place);
    ASSERT_EQ(folder_found(), catalogues().string());
    ASSERT_EQ(::lchown(place.c_str(), someone, 0), 0);
    EXPECT_EQ(folder_found(), ASSOCIATIONS_LOCALEDIR);
    ASSERT_EQ(::chown(program_.c_str(), someone, 0), 0);
    EXPECT_EQ(folder_found(), catalogues().string()) << "the program's owner's";
    ASSERT_EQ(::chown(program_.c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown(place.c_str(), 0, 0), 0);
  }
}

// While a messages_in_use lives, its thread uses the user's locale; after, the
// one it used before.
TEST(messages_in_use, UsesTheUsersLocaleWhileItLives) {
  const auto run = test_support::run_in_child([] {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    start_messages();
    {
      const messages_in_use in_use;
      if (::uselocale(nullptr) == LC_GLOBAL_LOCALE) {
        std::exit(3);
      }
    }
    std::exit(::uselocale(nullptr) == LC_GLOBAL_LOCALE ? 0 : 4);
  });
  EXPECT_EQ(run.status, 0) << "3: not the user's locale; 4: not given back";
}

}  // namespace
