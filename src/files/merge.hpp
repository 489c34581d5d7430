// merge.hpp - merging two date-ordered association files into a third.
#pragma once

// Writes to the file `output_name` every whole line of the files `first_name` and
// `second_name` in the order of merge_order.hpp, each in the write form: at each
// step the earlier of the two current lines goes first; on equal dates the second
// file's line does. A file's data ends at its first line that does not read whole; the lines
// after it are not read. The inputs are not checked for order.
//
// Both inputs are opened and read from before the output is touched, and the
// output's new contents replace the old only once complete (see output_file.hpp).
// When a file cannot be opened, read or written, or the output is the same file as
// an input, prints why and ends the process with exit_status::file_failure, the
// output then as it was. REQUIRES: the main thread; the inputs are read ahead on
// threads of their own where they are large enough (reading_stage.hpp).
void merge_association_files(const char* first_name, const char* second_name,
                             const char* output_name) noexcept;
