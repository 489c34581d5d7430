// merge.hpp - merging two date-ordered association files into a third.
#pragma once

// Writes to the file `output_name` (created, or written over and cut to length)
// every whole line of the files `first_name` and `second_name` in one date order,
// each in the write form. At each step the earlier of the two current lines goes
// first; on equal dates the second file's line does. A file's data ends at its
// first line that does not read whole; the lines after it are not read. The
// inputs are not checked for order.
// Ends the process with exit_status::file_failure when a file cannot be opened
// (the output is opened last, so it is untouched when an input is missing), when
// an input cannot be read, or when the output cannot be written.
void merge_association_files(const char* first_name, const char* second_name,
                             const char* output_name) noexcept;
