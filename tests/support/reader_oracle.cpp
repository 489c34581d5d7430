/*
 * Runs two readers over the same bytes and records what each did in a form that compares with ==.
 * One generic routine drives both: each public trace function supplies a callable that opens the
 * stream and hands over a read step and a way to get the unread rest. Results, records and rests
 * are thus collected in the same order for either reader.
 */
#include "reader_oracle.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "association/association_text.hpp"
#include "test_support.hpp"

namespace test_support {

int oracle_read(std::FILE* file, association& out) {
  long day = 0;
  long month = 0;
  long year = 0;
  // %10c takes white space as part of the name and stores no terminator. The final \n in the
  // format skips any run of white space, so blank lines and the next name's leading blanks are
  // consumed too.
  const int result = std::fscanf(file, "%10c%ld/%ld/%ld\n", out.name, &day, &month, &year);
  out.name[association_name_length] = '\0';
  const auto clamp = [](long v) {
    return static_cast<std::int32_t>(
        std::min<long>(std::max<long>(v, std::numeric_limits<std::int32_t>::min()),
                       std::numeric_limits<std::int32_t>::max()));
  };
  // The count includes the name, so 2 means the day was read. Fields not reached keep the caller's
  // values.
  if (result >= 2) {
    out.date.day = clamp(day);
  }
  if (result >= 3) {
    out.date.month = clamp(month);
  }
  if (result >= 4) {
    out.date.year = clamp(year);
  }
  return result;
}

association marked_record() {
  association a{};
  // Fills the terminator's place too, so that writing the NUL is visible.
  std::memset(a.name, '#', sizeof a.name);
  a.date = {111, 222, 333};
  return a;
}

namespace {

// Copies the whole object, so bytes after the name's NUL are compared as well.
std::string record_bytes(const association& a) {
  return std::string(reinterpret_cast<const char*>(&a), sizeof a);
}

std::string drain(std::FILE* file) {
  std::string rest;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    rest.push_back(static_cast<char>(c));
  }
  return rest;
}

// Reads `bytes` until a read gives the end value or `max_reads` reads are done,
// once with each reader. With `with_rests`, the stream is read again from the start
// for every prefix of the reads so that the position after each read is known.
template <typename Read>
read_trace trace(std::string_view bytes, int max_reads, bool with_rests, Read read) {
  read_trace t;
  // One record serves all the reads, so a failed read shows what it left from the one before.
  association out = marked_record();
  read(bytes, [&](auto& stream, auto read_one, auto drain_rest) {
    for (int i = 0; i < max_reads; ++i) {
      const int result = read_one(stream, out);
      t.results.push_back(result);
      t.records.push_back(record_bytes(out));
      if (result == EOF) {
        break;
      }
    }
    t.rests.push_back(drain_rest(stream));
  });
  if (with_rests) {
    // Getting the rest may consume the stream, so each shorter prefix needs a fresh one. The full
    // run's rest comes first: three reads give the rests after 3, 1 and 2.
    for (std::size_t reads = 1; reads < t.results.size(); ++reads) {
      association scratch = marked_record();
      read(bytes, [&](auto& stream, auto read_one, auto drain_rest) {
        for (std::size_t i = 0; i < reads; ++i) {
          read_one(stream, scratch);
        }
        t.rests.push_back(drain_rest(stream));
      });
    }
  }
  return t;
}

}  // namespace

read_trace oracle_trace(std::string_view bytes, int max_reads, bool with_rests) {
  return trace(bytes, max_reads, with_rests, [](std::string_view b, auto&& body) {
    std::FILE* file = file_holding(b);
    body(file, oracle_read, [](std::FILE* f) { return drain(f); });
    std::fclose(file);
  });
}

read_trace reader_trace(std::string_view bytes, int max_reads, bool with_rests, bool read_ahead) {
  return trace(bytes, max_reads, with_rests, [read_ahead](std::string_view b, auto&& body) {
    std::FILE* file = file_holding(b);
    {
      line_reader reader(file);
      if (read_ahead) {
        reader.read_ahead();
      }
      body(reader, read_association,
           [b](const line_reader& r) { return std::string(b.substr(r.offset())); });
    }
    std::fclose(file);
  });
}

std::string printable(std::string_view bytes) {
  std::string shown;
  // Unsigned, so that bytes from 0x80 up don't turn negative and print as more than two digits.
  for (unsigned char c : bytes) {
    // The backslash is escaped too, which keeps a literal \x0a distinct from a newline.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace test_support
