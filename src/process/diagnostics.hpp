// diagnostics.hpp - what the program tells its user on standard error.
//
// Every message is one line, "associations: FILE:LINE: text", "associations:
// FILE: text" or "associations: text", written with one call and without
// allocating memory, so that it can also say that memory ran out. The text is a
// printf format with its arguments; a line longer than the room for it (8 KiB) is
// cut, and ends with "..." to show it. Errors are always printed; warnings, about
// data a run leaves out or changes, only while they are shown (the default).
//
// Threads: only the main thread prints (a reading stage hands its warnings to the
// thread that takes its lines), so that the lines come in the order one thread
// would print them.
#pragma once

#include <cstdint>
#include <string_view>

#include "process/exit_status.hpp"

// The name the program gives itself in its messages.
inline constexpr std::string_view program_name = "associations";

// Whether warnings are printed from now on. The command line's --quiet turns them off.
void show_warnings(bool shown) noexcept;

// Prints "associations: " and `format` filled in with the arguments.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...) noexcept;

// Prints "associations: FILE: " and `format` filled in with the arguments.
[[gnu::format(printf, 2, 3)]] void report_about(std::string_view file, const char* format,
                                                ...) noexcept;

// Prints "associations: FILE: " and the system's text for the error number `error`
// (No such file or directory, say).
void report_system_error(std::string_view file, int error) noexcept;

// Prints "associations: write error on standard output: " and the system's text
// for `error`.
void report_output_error(int error) noexcept;

// Prints "associations: FILE:LINE: " and `format` filled in with the arguments,
// while warnings are shown; without ":LINE" when `line` is 0 (not known).
[[gnu::format(printf, 3, 4)]] void warn(std::string_view file, std::uint64_t line,
                                        const char* format, ...) noexcept;

// Prints "associations: FILE: " and the system's text for `error`, then ends the
// process with `status`.
[[noreturn]] void end_with_system_error(std::string_view file, int error,
                                        exit_status status) noexcept;
