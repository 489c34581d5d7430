// messages.hpp - the program's messages in its user's language, through the C
// library's gettext, from catalogues the program can trust.
//
// Messages are written in English, which stays the reference: under the C or
// POSIX locale, or a language without a catalogue, each is its English text.
// Elsewhere each is looked up in the catalogue "associations" for the language
// LC_MESSAGES names (and LANGUAGE's list), in the character set LC_CTYPE names.
// Only the messages use the user's locale: the program's own locale stays "C",
// so that no locale changes how lines are read, written or printed.
//
// Every message is a printf format (a "%" of its own text is written "%%"), and a
// translation is a format filled in with the message's arguments. A catalogue is
// therefore taken only from a folder that no other user can have written, and each
// translation is used only when its conversions take the arguments the message's
// take; otherwise the English message is given.
#pragma once

#include <limits.h>
#include <locale.h>

// The domain of the program's catalogue: associations.mo.
inline constexpr const char* message_domain = "associations";

// The room for a message line's text (diagnostics.hpp), which no width or
// precision of a translation may pass.
inline constexpr int message_line_room = 8192;

// Marks a message for translation and gives it translated.
#define _(text) translated(text)
// Marks a message for translation where it must stay as written, in a table;
// translated where it is used.
#define N_(text) text

// Takes the user's language for messages from the environment and binds the
// catalogues' folder, the one catalogue_folder() gives for the running program
// (/proc/self/exe) and whether it runs in secure-execution mode
// (getauxval(AT_SECURE): setuid, setgid or with file capabilities). Call once,
// before any message and before any other thread starts. Without a catalogue,
// messages stay in English; under the C or POSIX locale for messages (LC_ALL, else
// LC_MESSAGES, else LANG, unset or empty meaning C), where nothing is translated,
// nothing is looked for. The locale and the catalogue are loaded when the first
// message needs them, on the main thread, which alone prints.
void start_messages() noexcept;

// The folder to take catalogues from, for the program file `program`, an absolute
// path without symbolic links (as /proc/self/exe gives it).
//
// That is ASSOCIATIONS_RELATIVE_LOCALEDIR (share/locale beside the program's
// `bin`) seen from the program's folder, with its links resolved, so that an
// installed tree can be moved; but only when that folder and each folder above
// it, up to the installation's root, are folders owned by root or by the owner
// of `program` that neither their group nor others may write, and so is what
// stands in it on the way to a catalogue, of every language: LANGUAGE, and
// LANGUAGE/LC_MESSAGES, folders, and LANGUAGE/LC_MESSAGES/associations.mo, a
// regular file, where they are; none a symbolic link, but for a LANGUAGE that
// leads to a trusted file or language in folders trusted up to the one that
// holds it and the program's. Then no other user can have put a catalogue
// there. This is how the dynamic loader treats $ORIGIN for privileged
// programs. The installation's root is the deepest folder that holds both the
// program's folder and the catalogues' (the prefix, or a folder higher up where
// a link leads the catalogues out of it, "/" at most). The folders above it are
// not asked: whoever can replace the installation can replace the program too.
//
// In every other case, and always when `secure_execution` is true, it is
// ASSOCIATIONS_LOCALEDIR, where the build installs the catalogues. Gives `out`
// holding the folder, or ASSOCIATIONS_LOCALEDIR itself.
const char* catalogue_folder(const char* program, bool secure_execution,
                             char (&out)[PATH_MAX]) noexcept;

// Whether `translation`, read as a printf format, takes the same arguments with
// the same types as `message` does: the check msgfmt --check-format makes when a
// catalogue is built, made again here on whatever catalogue was found. The
// translation may take them in another order through positional conversions
// (%2$s, %1$*2$d), all of its conversions positional then, each argument taken at
// least once and always with one type. Flags, widths and precisions written as
// digits may differ; a width or precision "*" is an int argument.
//
// Gives false, whatever `message` is, when either format holds %n, a conversion
// other than those of d i o u x X a A e E f F g G c C s S p (with a length
// modifier that fits it), a "%" that ends the text, positional and sequential
// conversions mixed, more than 32 arguments, or a width or precision written
// as digits larger than message_line_room (which would only fill the line, or
// stall in vsnprintf and give nothing). Reads both texts, allocates
// nothing, and may be called from any thread.
bool conversions_agree(const char* message, const char* translation) noexcept;

// `text`, a message as written, in the user's language: its translation where the
// catalogue has one whose conversions agree with `text`'s (conversions_agree()),
// `text` itself otherwise. May be called from any thread.
[[gnu::format_arg(1)]] const char* translated(const char* text) noexcept;

// The system's text for the error number `error` (No such file or directory,
// say) in the user's language.
const char* error_text(int error) noexcept;

// While an object of this type lives, the calling thread uses the user's locale
// for messages, for the C library's gettext and error texts. Not copyable.
class messages_in_use {
 public:
  messages_in_use() noexcept;
  ~messages_in_use();
  messages_in_use(const messages_in_use&) = delete;
  messages_in_use& operator=(const messages_in_use&) = delete;

 private:
  locale_t before_;
};
