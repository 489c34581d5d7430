#include "process/messages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libintl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace {

// The user's locale for messages: LC_MESSAGES and LC_CTYPE from the environment,
// the rest "C"; null for the C locale. start_messages() says whether there is one
// to load, and it is loaded, and the catalogue bound, when the first message needs
// it: most runs print none, and loading them took a tenth of a run on small files.
// Only the main thread prints, so only it loads them.
bool locale_to_load = false;
locale_t user_locale = nullptr;

// Whether `status` is that of a file no other user than root or `owner` can
// have written: theirs, and neither its group nor others may write it.
bool is_trusted(const struct stat& status, uid_t owner) noexcept {
  return (status.st_uid == 0 || status.st_uid == owner) &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether `folder` may hold what the program loads: a folder (not a link to one)
// owned by root or by `owner`, that neither its group nor others may write.
bool is_trusted_folder(const char* folder, uid_t owner) noexcept {
  struct stat status {};
  return ::lstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && is_trusted(status, owner);
}

// The deepest folder that holds both `folder` and `other` (absolute paths without
// links) or is one of them; empty for "/".
// (Views are compared and cut by their bounds here: substr(), which starts_with()
// calls, checks them with a call into the C++ runtime, which the program does not
// load.)
std::string_view common_folder(std::string_view folder, std::string_view other) noexcept {
  const auto holds = [](std::string_view whole, std::string_view start) {
    return whole.size() >= start.size() &&
           std::memcmp(whole.data(), start.data(), start.size()) == 0;
  };
  while (!holds(other, folder) || (other.size() > folder.size() && other[folder.size()] != '/')) {
    folder = {folder.data(), std::min(folder.rfind('/'), folder.size())};
  }
  return folder;
}

// Whether each folder from the first `end` bytes of `path` (an absolute path
// without links) up to `root`, which holds it, is trusted (is_trusted_folder()).
// `path` is given back as it was.
bool is_trusted_up_to(char* path, std::size_t end, std::string_view root, uid_t owner) noexcept {
  for (;;) {
    const char kept = path[end];
    path[end] = '\0';
    const bool trusted = is_trusted_folder(path, owner);
    path[end] = kept;
    const std::string_view folder(path, end);
    if (!trusted || folder == root || end == 1) {  // "/" is the last there is
      return trusted;
    }
    end = folder.rfind('/');
    end = end == 0 ? 1 : end;  // a folder right under "/": "/" is next
  }
}

// What stands at `name` in the folder open as `folder`, for the catalogues' trust:
// nothing (in a trusted folder, whose owner alone could put something there), a
// trusted folder, a trusted regular file, a symbolic link, or something else,
// which is not to be trusted.
enum class catalogue_place { nothing, trusted_folder, trusted_file, link, untrusted };

catalogue_place place_at(int folder, const char* name, uid_t owner) noexcept {
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? catalogue_place::nothing : catalogue_place::untrusted;
  }
  if (S_ISLNK(status.st_mode)) {
    return catalogue_place::link;
  }
  if (!is_trusted(status, owner)) {
    return catalogue_place::untrusted;
  }
  if (S_ISREG(status.st_mode)) {
    return catalogue_place::trusted_file;
  }
  return S_ISDIR(status.st_mode) ? catalogue_place::trusted_folder : catalogue_place::untrusted;
}

// The catalogues' folder, for the trust of what stands in it: its path (absolute,
// without links), open as `open`, the program's folder and the owner trusted
// besides root.
struct catalogues_place {
  const char* path;
  int open;
  std::string_view program_folder;
  uid_t owner;
};

bool is_trusted_language(const catalogues_place& catalogues, int folder, const char* name) noexcept;

// Whether the link `name` of the catalogues' folder leads to what could stand
// there: a trusted regular file, or a language trusted as one standing there
// would be, in folders trusted up to the one that holds it and the program's.
bool is_trusted_link(const catalogues_place& catalogues, const char* name) noexcept {
  char link[PATH_MAX];
  const int size = std::snprintf(link, sizeof link, "%s/%s", catalogues.path, name);
  char* const target =
      static_cast<std::size_t>(size) < sizeof link ? ::realpath(link, nullptr) : nullptr;
  if (target == nullptr) {
    return false;  // leads nowhere yet: where, others might make it
  }
  const std::string_view path(target);
  const std::size_t slash = path.rfind('/');
  const std::size_t folder_end = slash == 0 ? 1 : slash;
  // The root is asked of the folder that holds the target, which the walk starts
  // from: the target itself may be the program's folder or one above it.
  std::string_view root = common_folder(catalogues.program_folder, {target, folder_end});
  root = root.empty() ? "/" : root;
  bool trusted = is_trusted_up_to(target, folder_end, root, catalogues.owner);
  if (trusted) {
    const char kept = target[folder_end];
    target[folder_end] = '\0';
    const int folder = ::open(target, O_PATH | O_DIRECTORY | O_CLOEXEC);
    target[folder_end] = kept;
    trusted = folder >= 0 && is_trusted_language(catalogues, folder, target + slash + 1);
    if (folder >= 0) {
      ::close(folder);
    }
  }
  std::free(target);
  return trusted;
}

// Whether the language `name` of the folder open as `folder` holds only what can
// be trusted: a trusted folder, its LC_MESSAGES a trusted folder where there is
// one, and the program's catalogue there a trusted regular file where there is
// one; none of them a link. A regular file in place of a folder is no way to a
// catalogue, and is let be; so is a link of the catalogues' folder that leads
// where it could stand (is_trusted_link()). Each place is asked by its name from
// `folder` once the one holding it is known to be trusted: no other user can
// change what the names lead to.
bool is_trusted_language(const catalogues_place& catalogues, int folder,
                         const char* name) noexcept {
  switch (place_at(folder, name, catalogues.owner)) {
    case catalogue_place::nothing:
    case catalogue_place::trusted_file:
      return true;
    case catalogue_place::link:
      return folder == catalogues.open && is_trusted_link(catalogues, name);
    case catalogue_place::untrusted:
      return false;
    case catalogue_place::trusted_folder:
      break;
  }
  char place[NAME_MAX + 64];
  std::snprintf(place, sizeof place, "%s/LC_MESSAGES", name);
  switch (place_at(folder, place, catalogues.owner)) {
    case catalogue_place::nothing:
    case catalogue_place::trusted_file:
      return true;
    case catalogue_place::link:
    case catalogue_place::untrusted:
      return false;
    case catalogue_place::trusted_folder:
      break;
  }
  std::snprintf(place, sizeof place, "%s/LC_MESSAGES/%s.mo", name, message_domain);
  const catalogue_place file = place_at(folder, place, catalogues.owner);
  return file == catalogue_place::nothing || file == catalogue_place::trusted_file;
}

// Whether every language of the catalogues' folder `folder` (an absolute path
// without links) can be trusted (is_trusted_language()): whichever the user's
// are, gettext finds no other.
bool are_trusted_languages(const char* folder, std::string_view program_folder,
                           uid_t owner) noexcept {
  DIR* const languages = ::opendir(folder);
  if (languages == nullptr) {
    return false;
  }
  const catalogues_place catalogues{folder, ::dirfd(languages), program_folder, owner};
  bool trusted = true;
  for (const dirent* entry = ::readdir(languages); entry != nullptr && trusted;
       entry = ::readdir(languages)) {
    const std::string_view name(entry->d_name);
    trusted = name == "." || name == ".." ||
              is_trusted_language(catalogues, catalogues.open, entry->d_name);
  }
  ::closedir(languages);
  return trusted;
}

// What a printf conversion takes from the argument list: the kind of value, and
// its length modifier where it has one. vsnprintf reads an argument by both.
enum class value_kind : unsigned char {
  none,  // not taken (yet)
  signed_integer,
  unsigned_integer,
  floating,
  character,
  string,
  pointer,
};

struct argument_type {
  value_kind kind = value_kind::none;
  char length = '\0';  // '\0', 'H' (hh), 'h', 'l', 'q' (ll), 'j', 'z', 't' or 'L'

  bool operator==(const argument_type&) const = default;
};

// The arguments a format takes, the first first.
struct format_arguments {
  static constexpr int capacity = 32;
  argument_type types[capacity];
  int count = 0;
};

// Reads the arguments of a printf format, as conversions_agree() states the
// formats it reads.
class format_reader {
 public:
  // Gives false for a format conversions_agree() refuses.
  bool read(const char* format, format_arguments& arguments) noexcept {
    arguments_ = &arguments;
    for (next_ = std::strchr(format, '%'); next_ != nullptr; next_ = std::strchr(next_, '%')) {
      ++next_;
      if (*next_ == '%') {
        ++next_;
      } else if (!read_conversion()) {
        return false;
      }
    }
    // Positional arguments: each one up to the last is taken.
    for (int i = 0; i < arguments.count; ++i) {
      if (arguments.types[i].kind == value_kind::none) {
        return false;
      }
    }
    return true;
  }

 private:
  // Reads what follows a '%': [position$] [flags] [width] [.precision] [length] conversion.
  bool read_conversion() noexcept {
    const std::optional<int> position = read_position();
    if (!position) {
      return false;
    }
    while (*next_ != '\0' && std::strchr("-+ #0'I", *next_) != nullptr) {
      ++next_;
    }
    if (!read_count()) {
      return false;
    }
    if (*next_ == '.') {
      ++next_;
      if (!read_count()) {
        return false;
      }
    }
    const char length = read_length();
    // The kind of value the conversion takes, and the length modifiers it may be
    // given besides none.
    value_kind kind = value_kind::none;
    const char* lengths = "";
    switch (*next_++) {
      case 'd':
      case 'i':
        kind = value_kind::signed_integer;
        lengths = "Hhlqjzt";
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        kind = value_kind::unsigned_integer;
        lengths = "Hhlqjzt";
        break;
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        kind = value_kind::floating;
        lengths = "lL";
        break;
      case 'c':
        kind = value_kind::character;
        lengths = "l";
        break;
      case 's':
        kind = value_kind::string;
        lengths = "l";
        break;
      case 'C':  // %lc
        return length == '\0' && take(*position, {value_kind::character, 'l'});
      case 'S':  // %ls
        return length == '\0' && take(*position, {value_kind::string, 'l'});
      case 'p':
        kind = value_kind::pointer;
        break;
      default:  // %n, %m, an unknown conversion or the end of the text
        return false;
    }
    if (length != '\0' && std::strchr(lengths, length) == nullptr) {
      return false;
    }
    // %lf is %f: a double either way.
    return take(*position, {kind, kind == value_kind::floating && length == 'l' ? '\0' : length});
  }

  // Reads "N$", if the text has it, and gives N; 0 where there is none, nothing
  // for a position of 0 or one past the arguments' room.
  std::optional<int> read_position() noexcept {
    const char* digits = next_;
    const int position = read_number(format_arguments::capacity);
    if (*next_ != '$') {
      next_ = digits;  // a width, or nothing
      return 0;
    }
    ++next_;
    if (position < 1 || position > format_arguments::capacity) {
      return std::nullopt;
    }
    return position;
  }

  // Reads a width or a precision: digits up to message_line_room, "*" (an int
  // argument) or "*N$" (the Nth argument, an int), or nothing.
  bool read_count() noexcept {
    if (*next_ != '*') {
      return read_number(message_line_room) <= message_line_room;
    }
    ++next_;
    const std::optional<int> position = read_position();
    return position && take(*position, {value_kind::signed_integer, '\0'});
  }

  // Reads decimal digits; gives their value where it is at most `most`, and a
  // value larger than `most` otherwise.
  int read_number(int most) noexcept {
    int value = 0;
    for (; *next_ >= '0' && *next_ <= '9'; ++next_) {
      if (value <= most) {
        value = value * 10 + (*next_ - '0');
      }
    }
    return value;
  }

  // Reads a length modifier: hh as 'H', ll and q as 'q', or one letter.
  char read_length() noexcept {
    const char first = *next_;
    if (first == '\0' || std::strchr("hljztLq", first) == nullptr) {
      return '\0';
    }
    ++next_;
    if ((first == 'h' || first == 'l') && *next_ == first) {
      ++next_;
      return first == 'h' ? 'H' : 'q';
    }
    return first;
  }

  // Records that the argument at `position` (0: the next one in order) is of
  // `type`; false where the format mixes the two ways or gives one argument two types.
  bool take(int position, argument_type type) noexcept {
    format_arguments& arguments = *arguments_;
    const numbering way = position > 0 ? numbering::positional : numbering::sequential;
    if (numbering_ != numbering::none_yet && numbering_ != way) {
      return false;
    }
    numbering_ = way;
    if (way == numbering::sequential) {
      if (arguments.count == format_arguments::capacity) {
        return false;
      }
      arguments.types[arguments.count++] = type;
      return true;
    }
    argument_type& taken = arguments.types[position - 1];
    if (taken.kind != value_kind::none && taken != type) {
      return false;
    }
    taken = type;
    arguments.count = std::max(arguments.count, position);
    return true;
  }

  // How the format's conversions name their arguments: each the next one in
  // order, or each by its position; a format holds one way only.
  enum class numbering : unsigned char { none_yet, sequential, positional };

  const char* next_ = nullptr;
  format_arguments* arguments_ = nullptr;
  numbering numbering_ = numbering::none_yet;
};

}  // namespace

bool conversions_agree(const char* message, const char* translation) noexcept {
  format_arguments wanted;
  format_arguments given;
  return format_reader().read(message, wanted) && format_reader().read(translation, given) &&
         std::equal(wanted.types, wanted.types + wanted.count, given.types,
                    given.types + given.count);
}

const char* catalogue_folder(const char* program, bool secure_execution,
                             char (&out)[PATH_MAX]) noexcept {
  struct stat program_status {};
  const std::string_view path(program);
  const std::size_t slash = path.rfind('/');
  char wanted[PATH_MAX];
  if (secure_execution || !path.starts_with('/') || ::stat(program, &program_status) != 0) {
    return ASSOCIATIONS_LOCALEDIR;
  }
  const int size = std::snprintf(wanted, sizeof wanted, "%.*s/%s", static_cast<int>(slash), program,
                                 ASSOCIATIONS_RELATIVE_LOCALEDIR);
  if (static_cast<std::size_t>(size) >= sizeof wanted || ::realpath(wanted, out) == nullptr) {
    return ASSOCIATIONS_LOCALEDIR;  // a name too long, or no such folder
  }
  // The configured folder is taken anyway: nothing need be asked of it.
  if (std::strcmp(out, ASSOCIATIONS_LOCALEDIR) == 0) {
    return ASSOCIATIONS_LOCALEDIR;
  }
  // The installation's root: the folder that holds the program's and the
  // catalogues' (higher than the prefix where a link leads the catalogues out).
  std::string_view root = common_folder({path.data(), slash}, out);
  root = root.empty() ? "/" : root;
  // From the catalogues' folder up to the root, one folder at a time, then what
  // stands in it.
  return is_trusted_up_to(out, std::strlen(out), root, program_status.st_uid) &&
                 are_trusted_languages(out, {path.data(), slash}, program_status.st_uid)
             ? out
             : ASSOCIATIONS_LOCALEDIR;
}

void start_messages() noexcept {
  // Under the C or POSIX locale for messages nothing is translated (gettext ignores
  // LANGUAGE there), so no catalogue is looked for: a run in the C locale costs no
  // more than one without messages of its own.
  const char* named = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* const value = std::getenv(variable); value != nullptr && *value != '\0') {
      named = value;
      break;
    }
  }
  locale_to_load =
      named != nullptr && std::strcmp(named, "C") != 0 && std::strcmp(named, "POSIX") != 0;
}

namespace {

// The user's locale for messages, loaded with the catalogue's folder the first time
// it is asked for.
locale_t messages_locale() noexcept {
  if (!locale_to_load) {
    return user_locale;
  }
  locale_to_load = false;
  user_locale = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", nullptr);
  if (user_locale == nullptr) {
    // A locale the system does not have: its language, if its messages are there.
    user_locale = ::newlocale(LC_MESSAGES_MASK, "", nullptr);
  }
  // readlink() does not end the name with a NUL: the zeros the buffer starts with do.
  char program[PATH_MAX] = {};
  const ssize_t size = ::readlink("/proc/self/exe", program, sizeof program);
  char folder[PATH_MAX];
  const char* catalogues = ASSOCIATIONS_LOCALEDIR;
  // Neither -1 (no /proc) nor a name cut to the buffer's size.
  if (static_cast<std::size_t>(size) < sizeof program) {
    catalogues = catalogue_folder(program, ::getauxval(AT_SECURE) != 0, folder);
  }
  ::bindtextdomain(message_domain, catalogues);
  return user_locale;
}

}  // namespace

const char* translated(const char* text) noexcept {
  if (messages_locale() == nullptr) {
    return text;
  }
  const char* translation = nullptr;
  {
    const messages_in_use in_use;
    translation = ::dgettext(message_domain, text);
  }
  return conversions_agree(text, translation) ? translation : text;
}

const char* error_text(int error) noexcept {
  const locale_t locale = messages_locale();
  return locale != nullptr ? ::strerror_l(error, locale) : std::strerror(error);
}

messages_in_use::messages_in_use() noexcept
    : before_(messages_locale() != nullptr ? ::uselocale(user_locale) : nullptr) {}

messages_in_use::~messages_in_use() {
  if (before_ != nullptr) {
    ::uselocale(before_);
  }
}
