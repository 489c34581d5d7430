#include "process/messages.hpp"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

namespace {

// The user's locale for messages: LC_MESSAGES and LC_CTYPE from the environment,
// the rest "C". The C locale until start_messages() finds another. Set once, at
// the start, before any other thread runs.
locale_t user_locale = nullptr;

bool is_folder(const char* path) noexcept {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Where the catalogues are: ASSOCIATIONS_RELATIVE_LOCALEDIR from the program's own
// folder where that is a folder, ASSOCIATIONS_LOCALEDIR otherwise. Gives false when
// the first is not a folder or its name does not fit `out` (of PATH_MAX bytes).
bool installed_beside_program(char* out) noexcept {
  char program[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", program, sizeof program);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof program) {
    return false;
  }
  const std::string_view path(program, static_cast<std::size_t>(size));
  const std::size_t slash = path.rfind('/');
  constexpr std::string_view relative = "/" ASSOCIATIONS_RELATIVE_LOCALEDIR;
  if (slash == std::string_view::npos || slash + relative.size() >= PATH_MAX) {
    return false;
  }
  std::memcpy(out, program, slash);
  std::memcpy(out + slash, relative.data(), relative.size());
  out[slash + relative.size()] = '\0';
  return is_folder(out);
}

}  // namespace

void start_messages() noexcept {
  user_locale = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", nullptr);
  if (user_locale == nullptr) {
    // A locale the system does not have: its language, if its messages are there.
    user_locale = ::newlocale(LC_MESSAGES_MASK, "", nullptr);
  }
  char folder[PATH_MAX];
  ::bindtextdomain(message_domain,
                   installed_beside_program(folder) ? folder : ASSOCIATIONS_LOCALEDIR);
}

const char* translated(const char* text) noexcept {
  if (user_locale == nullptr) {
    return text;
  }
  const messages_in_use in_use;
  return ::dgettext(message_domain, text);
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
