// messages.hpp - the program's messages in its user's language, through the C
// library's gettext.
//
// Messages are written in English, which stays the reference: under the C or
// POSIX locale, or a language without a catalogue, each is its English text.
// Elsewhere each is looked up in the catalogue "associations", installed with
// the program, for the language LC_MESSAGES names (and LANGUAGE's list), in the
// character set LC_CTYPE names. Only the messages use the user's locale: the
// program's own locale stays "C", so that no locale changes how lines are read,
// written or printed.
#pragma once

#include <locale.h>

// The domain of the program's catalogue: associations.mo.
inline constexpr const char* message_domain = "associations";

// Marks a message for translation and gives it translated.
#define _(text) translated(text)
// Marks a message for translation where it must stay as written, in a table;
// translated where it is used.
#define N_(text) text

// Takes the user's language for messages from the environment and finds the
// catalogue: in share/locale beside the folder of the program (`bin`), wherever
// it is installed, or else where the build installs it. Call once, before any
// message. Without either, messages stay in English.
void start_messages() noexcept;

// `text`, a message as written, in the user's language; `text` itself where there
// is no translation.
[[gnu::format_arg(1)]] const char* translated(const char* text) noexcept;

// The system's text for the error number `error` (No such file or directory,
// say) in the user's language.
const char* error_text(int error) noexcept;

// While an object of this type lives, the calling thread uses the user's locale
// for messages, for the C library's own (getopt_long's). Not copyable.
class messages_in_use {
 public:
  messages_in_use() noexcept;
  ~messages_in_use();
  messages_in_use(const messages_in_use&) = delete;
  messages_in_use& operator=(const messages_in_use&) = delete;

 private:
  locale_t before_;
};
