// text_stream.hpp - text files read and written in large blocks, and the
// program's standard output.
//
// A text_input takes its file in blocks of text_block_size bytes and hands them
// out a byte or a run of bytes at a time; a text_output gathers what is written
// and hands it to its file a block at a time. Neither owns its FILE: the caller
// opens and closes it.
//
// Built with ASSOCIATIONS_STDIO_TEXT, association lines are read and written with
// std::fscanf and std::fprintf straight on the C library's streams instead; the
// bytes produced are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

struct association;

inline constexpr std::size_t text_block_size = std::size_t{1} << 17;

#ifdef ASSOCIATIONS_STDIO_TEXT
inline constexpr bool text_streams_use_stdio = true;
#else
inline constexpr bool text_streams_use_stdio = false;
#endif

// Room for a line reader or writer to remember its last piece of text and the
// three numbers it stands for, so that a piece that repeats is recognised or copied
// instead of being worked out again. The streams themselves never use it.
struct text_memo {
  static constexpr std::size_t capacity = 40;

  std::int32_t values[3] = {};
  std::size_t size = 0;  // 0: nothing remembered
  // For a reader: whether `text` is exactly what its writer gives for `values`,
  // worked out the first time it is asked.
  enum class form : unsigned char { unknown, write, other };
  form text_form = form::unknown;
  char text[capacity] = {};
};

inline constexpr std::size_t text_input_padding = 64;

// A text file open for reading. Its block comes from process_heap(), so that no
// stack has to hold it. Not copyable.
class text_input {
 public:
  // Reads from `file`, which stays open for as long as this object is used.
  explicit text_input(std::FILE* file) noexcept;
  ~text_input();
  text_input(const text_input&) = delete;
  text_input& operator=(const text_input&) = delete;

  // The next byte (0 to 255) without taking it, or EOF at the end of the data or
  // after a read error.
  int peek() noexcept {
    if (next_ != end_) {
      return static_cast<unsigned char>(*next_);
    }
    return refill();
  }

  // Takes the byte peek() gave. REQUIRES: peek() did not give EOF.
  void advance() noexcept { ++next_; }

  // The bytes already taken from the file and not yet handed out, from the next
  // one on: the caller may take up to all of them with skip(). May be empty. The
  // byte just past them is always NUL, so a scan for any other byte stops there,
  // and at least text_input_padding bytes past them may be read (their values are
  // unspecified beyond that NUL).
  std::string_view buffered() const noexcept {
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }

  // Takes `count` bytes of buffered(). REQUIRES: count <= buffered().size().
  void skip(std::size_t count) noexcept { next_ += count; }

  // True once reading the file has failed with an error rather than reaching its end.
  bool failed() const noexcept { return std::ferror(file_) != 0; }

  text_memo memo;

 private:
  friend int read_association(text_input& input, association& out) noexcept;

  // Slow path of peek(): takes the next block from the file.
  int refill() noexcept;

  static constexpr std::size_t buffer_size = text_block_size + text_input_padding;

  std::FILE* file_;
  char* const buffer_;
  const char* next_ = buffer_;
  const char* end_ = buffer_;
  bool at_end_ = false;
};

// A text file open for writing. Its block comes from process_heap(). Not copyable.
// What is still buffered is written out when the object is destroyed.
class text_output {
 public:
  // Writes to `file`, which stays open for as long as this object is used.
  explicit text_output(std::FILE* file) noexcept;
  ~text_output();
  text_output(const text_output&) = delete;
  text_output& operator=(const text_output&) = delete;

  // Appends `text`.
  void write(std::string_view text) noexcept;

  // Appends `value` in plain decimal: a "-" before a negative value, no other sign,
  // no leading zeros.
  void write(std::int32_t value) noexcept;

  // Room for at least `size` bytes (at most text_block_size) to be written in place;
  // end_write() says how many were. For the line writers.
  char* begin_write(std::size_t size) noexcept {
    if (static_cast<std::size_t>(buffer_ + text_block_size - end_) < size) {
      drain();
    }
    return end_;
  }
  void end_write(char* written_end) noexcept { end_ = written_end; }

  // Hands everything buffered to the file and flushes it. Gives false when a write
  // to the file has failed, now or before.
  bool flush() noexcept;

  // True once a write to the file has failed. After a failure nothing more is
  // handed to the file.
  bool failed() const noexcept { return failed_; }

  text_memo memo;

 private:
  friend void write_association(text_output& output, association a) noexcept;
  friend void show_association(association a) noexcept;

  // Hands the buffered bytes to the file, without flushing the file itself.
  void drain() noexcept;

  // After a line written straight to the file: records whether it reports an error.
  void note_file_state() noexcept;

  std::FILE* file_;
  char* const buffer_;
  char* end_ = buffer_;
  bool failed_ = false;
};

enum class text_file_mode { read, write };

// Opens the file `name` as text: for reading, or for writing from its start,
// creating it when there is none. When it cannot be opened, ends the process with
// exit_status::file_failure, printing nothing. A file opened for writing must be
// closed with close_written_file(): an existing regular file is written over in
// place (its pages and blocks are reused instead of freed and made again) and only
// loses what lies past the new contents there.
std::FILE* open_text_file(const char* name, text_file_mode mode) noexcept;

// Closes `file`, which open_text_file() opened for writing as `name`, after cutting
// the file named `name`, when it is a regular file, to the bytes written to it.
// Gives false when the C stream reports an error or the file cannot be cut; ends
// the process with exit_status::out_of_memory when the name cannot be held.
bool close_written_file(std::FILE* file, const char* name) noexcept;

// The program's standard output. Its buffered bytes are written out when the
// process ends, by end_process() or by returning from main, as stdout's are.
text_output& standard_output() noexcept;
