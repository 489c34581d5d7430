#include "process/messages.hpp"

#include <libintl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The user's locale for messages: LC_MESSAGES and LC_CTYPE from the environment,
// the rest "C". The C locale until start_messages() finds another. Set once, at
// the start, before any other thread runs.
locale_t user_locale = nullptr;

// Whether `folder` may hold what the program loads: a folder (not a link to one)
// owned by root or by `owner`, that neither its group nor others may write.
bool is_trusted_folder(const char* folder, uid_t owner) noexcept {
  struct stat status {};
  return ::lstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
         (status.st_uid == 0 || status.st_uid == owner) &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The installation's root seen from `folder`, the program's: one name less for
// each ".." that `relative` begins with. Empty for "/".
std::string_view installation_root(std::string_view folder, std::string_view relative) noexcept {
  while (relative == ".." || relative.starts_with("../")) {
    folder = folder.substr(0, folder.rfind('/'));
    relative.remove_prefix(relative.size() < 3 ? relative.size() : 3);
  }
  return folder;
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
    const int position = read_position();
    if (position < 0) {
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
    argument_type type{value_kind::none, length};
    switch (*next_++) {
      case 'd':
      case 'i':
        type.kind = value_kind::signed_integer;
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        type.kind = value_kind::unsigned_integer;
        break;
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        // %lf is %f: a double either way.
        type = {value_kind::floating, length == 'l' ? '\0' : length};
        break;
      case 'c':
        type.kind = value_kind::character;
        break;
      case 'C':  // %lc
        type = {value_kind::character, length == '\0' ? 'l' : 'L'};
        break;
      case 's':
        type.kind = value_kind::string;
        break;
      case 'S':  // %ls
        type = {value_kind::string, length == '\0' ? 'l' : 'L'};
        break;
      case 'p':
        type.kind = value_kind::pointer;
        break;
      default:  // %n, %m, an unknown conversion or the end of the text
        return false;
    }
    return fits(type) && take(position, type);
  }

  // Reads "N$" (N from 1), if the text has it; gives N, 0 where there is none, -1
  // for a position of 0 or one past the arguments' room.
  int read_position() noexcept {
    const char* digits = next_;
    const int value = read_number();
    if (*next_ != '$') {
      next_ = digits;  // a width, or nothing
      return 0;
    }
    ++next_;
    return value >= 1 && value <= format_arguments::capacity ? value : -1;
  }

  // Reads a width or a precision: digits, "*" (an int argument) or "*N$" (the Nth
  // argument, an int), or nothing.
  bool read_count() noexcept {
    if (*next_ != '*') {
      read_number();
      return true;
    }
    ++next_;
    const int position = read_position();
    return position >= 0 && take(position, {value_kind::signed_integer, '\0'});
  }

  // Reads decimal digits; gives their value, held below the arguments' room.
  int read_number() noexcept {
    int value = 0;
    for (; *next_ >= '0' && *next_ <= '9'; ++next_) {
      value = value * 10 + (*next_ - '0');
      value = value > format_arguments::capacity ? format_arguments::capacity + 1 : value;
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

  // Whether a length modifier fits the kind of value it is given with.
  static bool fits(argument_type type) noexcept {
    switch (type.kind) {
      case value_kind::signed_integer:
      case value_kind::unsigned_integer:
        return type.length != 'L';
      case value_kind::floating:
        return type.length == '\0' || type.length == 'L';
      case value_kind::character:
      case value_kind::string:
        return type.length == '\0' || type.length == 'l';
      case value_kind::pointer:
      case value_kind::none:
        return type.length == '\0';
    }
    return false;
  }

  // Records that the argument at `position` (0: the next one in order) is of
  // `type`; false where the format mixes the two ways or gives one argument two types.
  bool take(int position, argument_type type) noexcept {
    format_arguments& arguments = *arguments_;
    const bool positional = position > 0;
    if (arguments.count > 0 && positional != positional_) {
      return false;
    }
    positional_ = positional;
    if (!positional) {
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
    arguments.count = position > arguments.count ? position : arguments.count;
    return true;
  }

  const char* next_ = nullptr;
  format_arguments* arguments_ = nullptr;
  bool positional_ = false;
};

}  // namespace

bool conversions_agree(const char* message, const char* translation) noexcept {
  format_arguments wanted;
  format_arguments given;
  if (!format_reader().read(message, wanted) || !format_reader().read(translation, given) ||
      given.count != wanted.count) {
    return false;
  }
  for (int i = 0; i < wanted.count; ++i) {
    if (given.types[i] != wanted.types[i]) {
      return false;
    }
  }
  return true;
}

const char* catalogue_folder(const char* program, bool secure_execution,
                             char (&out)[PATH_MAX]) noexcept {
  struct stat program_status {};
  const std::string_view path(program);
  const std::size_t slash = path.rfind('/');
  constexpr std::string_view relative = ASSOCIATIONS_RELATIVE_LOCALEDIR;
  char wanted[PATH_MAX];
  if (secure_execution || ::stat(program, &program_status) != 0 ||
      slash == std::string_view::npos || slash + 1 + relative.size() >= sizeof wanted) {
    return ASSOCIATIONS_LOCALEDIR;
  }
  std::memcpy(wanted, program, slash + 1);
  std::memcpy(wanted + slash + 1, relative.data(), relative.size());
  wanted[slash + 1 + relative.size()] = '\0';
  if (::realpath(wanted, out) == nullptr) {
    return ASSOCIATIONS_LOCALEDIR;
  }
  std::string_view root = installation_root(path.substr(0, slash), relative);
  root = root.empty() ? "/" : root;
  // From the catalogues' folder up, one folder at a time, to the root or to "/".
  for (std::size_t end = std::strlen(out);;) {
    const char kept = out[end];
    out[end] = '\0';
    const bool trusted = is_trusted_folder(out, program_status.st_uid);
    out[end] = kept;
    const std::string_view folder(out, end);
    if (!trusted) {
      return ASSOCIATIONS_LOCALEDIR;
    }
    if (folder == root || end == 1) {
      return out;
    }
    end = folder.rfind('/');
    end = end == 0 ? 1 : end;  // a folder right under "/": "/" is next
  }
}

void start_messages() noexcept {
  user_locale = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", nullptr);
  if (user_locale == nullptr) {
    // A locale the system does not have: its language, if its messages are there.
    user_locale = ::newlocale(LC_MESSAGES_MASK, "", nullptr);
  }
  char program[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", program, sizeof program);
  char folder[PATH_MAX];
  const char* catalogues = ASSOCIATIONS_LOCALEDIR;
  if (size > 0 && static_cast<std::size_t>(size) < sizeof program) {
    program[size] = '\0';
    catalogues = catalogue_folder(program, ::getauxval(AT_SECURE) != 0, folder);
  }
  ::bindtextdomain(message_domain, catalogues);
}

const char* translated(const char* text) noexcept {
  if (user_locale == nullptr) {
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
  return user_locale != nullptr ? ::strerror_l(error, user_locale) : std::strerror(error);
}

messages_in_use::messages_in_use() noexcept
    : before_(user_locale != nullptr ? ::uselocale(user_locale) : nullptr) {}

messages_in_use::~messages_in_use() {
  if (before_ != nullptr) {
    ::uselocale(before_);
  }
}
