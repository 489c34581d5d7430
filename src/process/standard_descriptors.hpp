// standard_descriptors.hpp - descriptors 0, 1 and 2 kept from files the program
// opens.
//
// A process started with standard input, output or error closed would be handed
// those numbers by the next files it opens: messages meant for standard error would
// then go into merge.txt. Each closed one is opened on /dev/null for reading only,
// so that it stays what a closed descriptor is to this program: writing to it fails
// with "Bad file descriptor", and reading from it gives nothing.
#pragma once

// Opens each of descriptors 0, 1 and 2 that is closed as said above (or, without
// /dev/null, on the root folder as a path only). Ends the process with
// exit_status::file_failure when neither can be opened. REQUIRES: the main thread,
// before any other thread starts or any file is opened.
void open_standard_descriptors() noexcept;

// When `descriptor` is a pipe that holds less, asks the system to make it hold
// 1 MiB (the most an unprivileged process may ask for by default), so that the
// program's output is written in few large steps, each of which the reader can
// take while the next is written, instead of waiting for the reader after every
// 64 KiB. Only a request: a pipe the system will not widen stays as it is, and what
// goes through it is the same either way. Standard output's text_output asks once it
// has more to print than its first block holds.
void widen_pipe(int descriptor) noexcept;
