// Line reader and writer through the C library: one std::fscanf per line read and
// one std::fprintf per line written. Selected by ASSOCIATIONS_STDIO_TEXT, as the
// reference the buffered reader and writer are measured against.
#include <cstring>
#include <limits>

#include "association/association_text.hpp"
#include "process/exit_status.hpp"

namespace {

// Numbers are read as long, which the C library clamps to its own range, and then
// clamped to 32 bits.
std::int32_t clamp_to_int32(long value) noexcept {
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// Length of the name's text: up to its first NUL, all eleven characters without one.
std::size_t name_length(const association& a) noexcept {
  const void* nul = std::memchr(a.name, '\0', sizeof a.name);
  return nul == nullptr ? sizeof a.name
                        : static_cast<std::size_t>(static_cast<const char*>(nul) - a.name);
}

}  // namespace

void text_output::note_file_state() noexcept {
  failed_ = failed_ || std::ferror(file_) != 0;
}

int read_association(text_input& input, association& out) noexcept {
  long day = 0;
  long month = 0;
  long year = 0;
  const int result = std::fscanf(input.file_, "%10c%ld/%ld/%ld\n", out.name, &day, &month, &year);
  out.name[association_name_length] = '\0';
  if (result >= 2) {
    out.date.day = clamp_to_int32(day);
  }
  if (result >= 3) {
    out.date.month = clamp_to_int32(month);
  }
  if (result >= 4) {
    out.date.year = clamp_to_int32(year);
  }
  return result;
}

void write_association(text_output& output, association a) noexcept {
  output.drain();  // what was written through `output` before goes first
  std::fprintf(output.file_, "%.*s%d/%d/%d\n", static_cast<int>(name_length(a)), a.name, a.date.day,
               a.date.month, a.date.year);
  output.note_file_state();
}

void show_association(association a) noexcept {
  text_output& output = standard_output();
  output.drain();
  std::fprintf(output.file_, "%.*s %d %d %d\n", static_cast<int>(name_length(a)), a.name,
               a.date.year, a.date.month, a.date.day);
  output.note_file_state();
  if (output.failed()) {
    end_process(exit_status::file_failure);
  }
}

std::size_t copy_lines_of_same_date(text_input&, text_output&) noexcept {
  return 0;  // every line goes through std::fscanf and std::fprintf
}

bool read_association_of_same_date(text_input&, association&) noexcept {
  return false;
}
