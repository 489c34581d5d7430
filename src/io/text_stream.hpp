// text_stream.hpp - files read and written in large blocks, and the program's
// standard output.
//
// A text_input takes its file a block at a time and hands the bytes out one at a
// time or as a run; a text_output gathers what is written and hands it to its file
// a block at a time. A block is text_block_size bytes, or less where the file is
// known to need less: a small regular file to read, an output of a known small
// size, and the first block of an output of unknown size. They move bytes and know nothing of
// lines. Neither owns its FILE: the caller opens and closes it. Their blocks come
// from the heap (heap_take_or_end()), so no stack has to hold them. Each object
// belongs to one thread at a time.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

inline constexpr std::size_t text_block_size = std::size_t{1} << 17;

// The first block of an output whose size is not known: enough for a small run's
// output, which then needs no larger one.
inline constexpr std::size_t first_output_block_size = std::size_t{16} << 10;

// Bytes that may be read past the buffered bytes of a text_input.
inline constexpr std::size_t text_input_padding = 64;

// Blocks of a file already read into memory, handed to a text_input one after
// another in the order of the file: `next(context)` gives the block after the one
// it gave before (the first: the one the input starts in), called by the input's
// thread alone.
struct text_blocks {
  struct block {
    // The block's bytes, followed by a NUL and text_input_padding bytes that may be
    // read; null where the data ended with the block before.
    const char* bytes = nullptr;
    std::size_t size = 0;
    // Not 0 where the read that gave the block failed, with this error number: the
    // data ends with its bytes, and the input has failed from the moment it takes
    // it, as it would have reading the file itself.
    int error = 0;
  };
  block (*next)(void* context) noexcept = nullptr;
  void* context = nullptr;
};

// A file open for reading. Not copyable.
class text_input {
 public:
  // Reads from `file`, which stays open for as long as this object is used and is
  // read through nothing else, in blocks no larger than its size needs where it is
  // a regular file. Its C stream buffer is turned off at the first read: blocks are
  // read straight into this object's own.
  explicit text_input(std::FILE* file) noexcept;
  // Reads the blocks `blocks` gives, which hold the bytes of `file` (a regular file
  // of `regular_size` bytes when it was opened) from `offset` on; reads nothing
  // from the file but the line numbers of line_number().
  text_input(text_blocks blocks, std::FILE* file, std::int64_t regular_size,
             std::uint64_t offset) noexcept;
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
  // and text_input_padding bytes past them may be read (their values are
  // unspecified beyond that NUL).
  std::string_view buffered() const noexcept {
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }

  // Takes `count` bytes of buffered(). REQUIRES: count <= buffered().size().
  void skip(std::size_t count) noexcept {
    assert(count <= buffered().size());
    next_ += count;
  }

  // How many bytes have been handed out since the start of the file.
  std::uint64_t offset() const noexcept {
    return block_offset_ + static_cast<std::uint64_t>(next_ - block_);
  }

  // The number of the line (counted from 1) that holds the byte at `offset`, for a
  // message; 0 when it is not known. Worked out only when asked: a file that can
  // be read again is read again from its start; of any other (a pipe) only the
  // line ends of the blocks handed out before are known, so `offset` must lie in
  // the current block or be the one kept by keep_line_number_of().
  std::uint64_t line_number(std::uint64_t offset) const noexcept;

  // Keeps the line number of the byte at `offset` known for line_number() once
  // its block is handed out, where the file cannot be read again: for a record
  // that runs on into the blocks after. One offset at a time; the next call
  // forgets the one before. REQUIRES: `offset` lies in the current block.
  void keep_line_number_of(std::uint64_t offset) noexcept {
    kept_offset_ = offset;
    kept_line_ = 0;
  }

  // True once reading the file has failed with an error rather than reaching its
  // end; error() then gives the system's error number.
  bool failed() const noexcept { return error_ != 0; }
  int error() const noexcept { return error_; }

  // The file's size when it was opened, where it is a regular file, which can be
  // read again from its start; -1 for any other.
  std::int64_t regular_size() const noexcept { return regular_size_; }

  // How many bytes each read of the file asks for.
  std::size_t block_size() const noexcept { return block_size_; }

  // Reads the next block as peek() would, with the same call, but straight into
  // `destination` (block_size() bytes), and hands all of it out: gives how many
  // bytes it holds, 0 at the end of the data or after a read error (failed() then
  // tells). The bytes after them are the caller's to write. For a reader that
  // keeps the file's bytes in memory of its own. REQUIRES: a regular file read
  // through `file` (not blocks), nothing buffered().
  std::size_t read_block_into(char* destination) noexcept;

 private:
  // Slow path of peek(): takes the next block from the file, or from blocks_.
  int refill() noexcept;
  int take_next_block() noexcept;
  // Reads the next block of the file into `destination`, the C stream's buffer
  // turned off first; gives how many bytes it holds, and sets at_end_ and error_.
  std::size_t read_block(char* destination) noexcept;

  std::FILE* const file_;
  const text_blocks blocks_;
  const std::int64_t regular_size_;
  // How many bytes each read asks for, and the buffer: a block, the NUL after it
  // and the padding (none where the blocks come from blocks_).
  const std::size_t block_size_;
  char* const buffer_;
  // The block being handed out: buffer_, or the one blocks_ gave last.
  const char* block_ = buffer_;
  const char* next_ = buffer_;
  const char* end_ = buffer_;
  std::uint64_t block_offset_ = 0;  // bytes of the file before block_
  // For a file that cannot be read again, the line ends before buffer_.
  std::uint64_t line_ends_before_block_ = 0;
  // The offset keep_line_number_of() keeps, and its line once its block is gone.
  std::uint64_t kept_offset_ = 0;
  std::uint64_t kept_line_ = 0;
  bool at_end_ = false;
  bool unbuffered_ = false;  // the C stream's buffer turned off
  int error_ = 0;
};

// The number of the line (counted from 1) that holds the byte at `offset` of
// `file`, counted by reading the file again from its start without moving its
// position; 0 when it cannot be read so (a pipe).
std::uint64_t line_number_in_file(std::FILE* file, std::uint64_t offset) noexcept;

// A file open for writing. Not copyable. What is still buffered is handed to the
// file when the object is destroyed.
class text_output {
 public:
  // Writes to `file`, which stays open for as long as this object is used and is
  // written through nothing else. With `line_buffered` (for a terminal), every
  // line is handed to the file as soon as its line end is written; otherwise a
  // block at a time. `expected_size` is how much is likely to be written, or
  // unknown_size: with a known size the block is no larger than it needs; with an
  // unknown one it starts at first_output_block_size and, the first time that
  // fills, becomes a whole block, and a pipe the file is is widened
  // (widen_pipe()). Either way what the file receives is the same bytes.
  static constexpr std::uint64_t unknown_size = UINT64_MAX;
  explicit text_output(std::FILE* file, bool line_buffered = false,
                       std::uint64_t expected_size = unknown_size) noexcept;
  ~text_output();
  text_output(const text_output&) = delete;
  text_output& operator=(const text_output&) = delete;

  // Appends `text`: in place when it fits what is left of the block, as a merged
  // line does, and through write_long() otherwise.
  [[gnu::always_inline]] void write(std::string_view text) noexcept {
    if (!line_buffered_ && text.size() <= static_cast<std::size_t>(buffer_ + capacity_ - end_)) {
      std::memcpy(end_, text.data(), text.size());
      end_ += text.size();
      return;
    }
    write_long(text);
  }

  // Room for at least `size` bytes (at most 4 KiB) to be written in place, starting
  // at the pointer given; commit() then says where they end.
  char* reserve(std::size_t size) noexcept {
    assert(size <= least_block_size);
    if (static_cast<std::size_t>(buffer_ + capacity_ - end_) < size) {
      drain();
    }
    return end_;
  }
  // Appends the bytes written in place from the last reserve() up to `written_end`.
  // REQUIRES: no more bytes than were reserved.
  void commit(char* written_end) noexcept {
    assert(written_end >= end_ && written_end <= buffer_ + capacity_);
    char* const begin = end_;
    end_ = written_end;
    if (line_buffered_) [[unlikely]] {
      drain_after_line_end(begin);
    }
  }

  // Appends `text`, made of `count` pieces of which piece i starts at `starts[i]`
  // (the first at 0, in rising order), as one reserve(`reserved`) and commit() for
  // each piece would: the file is handed the same bytes in the same writes, for a
  // text written in place elsewhere (another thread's) a piece at a time.
  // REQUIRES: `reserved` as reserve() takes it, and at least each piece's size.
  void write_as_reserved(std::string_view text, const std::uint32_t* starts, std::size_t count,
                         std::size_t reserved) noexcept;

  // Hands everything buffered to the file and flushes the C stream. Gives false
  // when a write to the file has failed, now or before.
  bool flush() noexcept;

  // True once a write to the file has failed; error() then gives the system's
  // error number. After a failure nothing more is handed to the file.
  bool failed() const noexcept { return error_ != 0; }
  int error() const noexcept { return error_; }

 private:
  // write() of a text that does not fit the block, or to a line-buffered output.
  [[gnu::noinline]] void write_long(std::string_view text) noexcept;

  // The smallest block: room for every reserve().
  static constexpr std::size_t least_block_size = std::size_t{4} << 10;

  // Hands the buffered bytes to the file, without flushing the C stream; the first
  // time a block of unknown size fills, takes a whole one in its place.
  void drain() noexcept;
  void grow() noexcept;

  // For a line-buffered output: hands the buffered bytes to the file when those
  // appended from `begin` on hold a line end.
  void drain_after_line_end(const char* begin) noexcept;

  std::FILE* const file_;
  std::size_t capacity_;
  char* buffer_;
  char* end_ = buffer_;
  const bool line_buffered_;
  // Whether the block is the small first one of an output of unknown size.
  bool may_grow_;
  int error_ = 0;
};

// The program's standard output: line-buffered when it is a terminal, block-
// buffered otherwise. Its buffered bytes are handed to the file when the process
// ends, by end_process() or by returning from main. REQUIRES: the main thread.
text_output& standard_output() noexcept;
