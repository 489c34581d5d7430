// reader_oracle.hpp - the C library's reading of association lines, as the
// definition the line reader is checked against, and traces of both readers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "association/association.hpp"

namespace test_support {

// One read by the C library: std::fscanf with the line's format, numbers taken as
// long and clamped to 32 bits, then the NUL after the name.
int oracle_read(std::FILE* file, association& out);

// A record whose every field shows whether a read changed it.
association marked_record();

// What a run of reads did: each result with the whole record after it, and the
// bytes left in the stream after each read (after the last one only, unless the
// rests were asked for).
struct read_trace {
  std::vector<int> results;
  std::vector<std::string> records;
  std::vector<std::string> rests;

  bool operator==(const read_trace&) const = default;
};

// Reads `bytes` until a read gives the end value or `max_reads` reads are done,
// with the C library or with read_association(). With `with_rests`, the stream is
// read again from the start for every prefix of the reads, so that the position
// after each read is known. With `read_ahead`, the reader takes its first block
// before the first read, as the program's readers do.
read_trace oracle_trace(std::string_view bytes, int max_reads = 64, bool with_rests = true);
read_trace reader_trace(std::string_view bytes, int max_reads = 64, bool with_rests = true,
                        bool read_ahead = false);

// `bytes` with everything but printable ASCII escaped, for messages.
std::string printable(std::string_view bytes);

}  // namespace test_support
