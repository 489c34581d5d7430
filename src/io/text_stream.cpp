#include "io/text_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "process/memory.hpp"
#include "process/standard_descriptors.hpp"

namespace {

// Blocks start on a page: the kernel copies file data to and from a buffer that is
// not aligned to 32 bytes several times slower (measured: 128 KiB reads into a
// buffer 16 bytes past a page took 7.5 times as long as into an aligned one).
char* new_block(std::size_t size) noexcept {
  return static_cast<char*>(heap_take_or_end(size, page_size()));
}

void delete_block(char* block, std::size_t size) noexcept {
  heap_give_back(block, size, page_size());
}

// The error number a failed call left, never 0: a C stream that reports an error
// without one is counted as an I/O error.
int last_error() noexcept {
  return errno != 0 ? errno : EIO;
}

}  // namespace

namespace {

// The size of `file` where it is a regular file, which can be read again from its
// start; -1 for any other.
std::int64_t size_if_regular(std::FILE* file) noexcept {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    return -1;
  }
  return static_cast<std::int64_t>(status.st_size);
}

// The block a file of `size` bytes (-1: not known) is read in: a whole block, or
// the whole pages that hold the file and one byte more, so that a file that stays
// as it is ends with the first read, which comes back short.
std::size_t input_block_size(std::int64_t size) noexcept {
  if (size < 0 || static_cast<std::uint64_t>(size) >= text_block_size) {
    return text_block_size;
  }
  return whole_pages(static_cast<std::size_t>(size) + 1);
}

// The block an output of `expected` bytes is gathered in.
std::size_t output_block_size(std::uint64_t expected, std::size_t least) noexcept {
  if (expected == text_output::unknown_size) {
    return first_output_block_size;
  }
  if (expected >= text_block_size) {
    return text_block_size;
  }
  const std::size_t pages = whole_pages(static_cast<std::size_t>(expected));
  return pages < least ? least : pages;
}

std::uint64_t line_ends_in(const char* begin, const char* end) noexcept {
  return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

}  // namespace

std::uint64_t line_number_in_file(std::FILE* file, std::uint64_t offset) noexcept {
  if (size_if_regular(file) < 0) {
    return 0;
  }
  // A page's worth at a time: the main thread, which counts here when a file has
  // no thread of its own, may have a small stack (ulimit -s), and a file is read
  // again at most once for each kind of warning.
  char block[1 << 12];
  std::uint64_t line_ends = 0;
  for (std::uint64_t done = 0; done < offset;) {
    const std::uint64_t wanted = offset - done < sizeof block ? offset - done : sizeof block;
    const ssize_t size =
        ::pread(::fileno(file), block, static_cast<std::size_t>(wanted), static_cast<off_t>(done));
    if (size <= 0) {
      return 0;
    }
    line_ends += line_ends_in(block, block + size);
    done += static_cast<std::uint64_t>(size);
  }
  return line_ends + 1;
}

text_input::text_input(std::FILE* file) noexcept
    : file_(file),
      regular_size_(size_if_regular(file)),
      block_size_(input_block_size(regular_size_)),
      buffer_(new_block(block_size_ + 1 + text_input_padding)) {
  // The NUL after the (empty) buffered bytes, and padding of known value; the rest
  // is written by each read before it is read.
  std::memset(buffer_, 0, 1 + text_input_padding);
}

namespace {

// What a text_input of blocks hands out before its first block and after its last:
// no bytes, then the NUL and the padding.
constexpr char no_bytes[1 + text_input_padding] = {};

}  // namespace

text_input::text_input(text_blocks blocks, std::FILE* file, std::int64_t regular_size,
                       std::uint64_t offset) noexcept
    : file_(file),
      blocks_(blocks),
      regular_size_(regular_size),
      block_size_(0),
      buffer_(nullptr),
      block_(no_bytes),
      next_(no_bytes),
      end_(no_bytes),
      block_offset_(offset) {}

text_input::~text_input() {
  if (buffer_ != nullptr) {
    delete_block(buffer_, block_size_ + 1 + text_input_padding);
  }
}

int text_input::refill() noexcept {
  if (at_end_) {
    return EOF;
  }
  if (blocks_.next != nullptr) {
    return take_next_block();
  }
  if (regular_size_ < 0) {
    if (const std::uint64_t line = line_number(kept_offset_); line != 0) {
      kept_line_ = line;  // the block that holds it is about to go
    }
    line_ends_before_block_ += line_ends_in(buffer_, end_);
  }
  block_offset_ += static_cast<std::uint64_t>(end_ - buffer_);
  const std::size_t count = read_block(buffer_);
  next_ = buffer_;
  end_ = buffer_ + count;
  // The NUL after the bytes read, and padding of known value after it.
  std::memset(buffer_ + count, 0, 1 + text_input_padding);
  return count == 0 ? EOF : static_cast<unsigned char>(*next_);
}

std::size_t text_input::read_block(char* destination) noexcept {
  if (!unbuffered_) {
    // The first read: blocks go straight into memory of this object's or its caller's.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    unbuffered_ = true;
  }
  errno = 0;
  const std::size_t count = std::fread(destination, 1, block_size_, file_);
  // A short block means the end of the data or a read error: the file is not asked again.
  at_end_ = count < block_size_;
  if (at_end_ && std::ferror(file_) != 0) {
    error_ = last_error();
  }
  return count;
}

std::size_t text_input::read_block_into(char* destination) noexcept {
  assert(blocks_.next == nullptr && regular_size_ >= 0 && next_ == end_);
  if (at_end_) {
    return 0;
  }
  block_offset_ += static_cast<std::uint64_t>(end_ - buffer_);
  const std::size_t count = read_block(destination);
  // Handed out whole: this object's own block is empty again, its NUL in place.
  block_offset_ += count;
  next_ = end_ = buffer_;
  buffer_[0] = '\0';
  return count;
}

int text_input::take_next_block() noexcept {
  block_offset_ += static_cast<std::uint64_t>(end_ - block_);
  const text_blocks::block next = blocks_.next(blocks_.context);
  if (next.error != 0) {
    at_end_ = true;
    error_ = next.error;
  }
  if (next.bytes == nullptr) {
    at_end_ = true;
    block_ = next_ = end_ = no_bytes;
    return EOF;
  }
  block_ = next.bytes;
  next_ = next.bytes;
  end_ = next.bytes + next.size;
  if (next.size == 0) {
    return refill();
  }
  return static_cast<unsigned char>(*next_);
}

std::uint64_t text_input::line_number(std::uint64_t offset) const noexcept {
  if (regular_size_ >= 0) {
    return line_number_in_file(file_, offset);
  }
  if (offset < block_offset_ ||
      offset > block_offset_ + static_cast<std::uint64_t>(end_ - buffer_)) {
    return offset == kept_offset_ ? kept_line_ : 0;
  }
  return line_ends_before_block_ + line_ends_in(buffer_, buffer_ + (offset - block_offset_)) + 1;
}

text_output::text_output(std::FILE* file, bool line_buffered, std::uint64_t expected_size) noexcept
    : file_(file),
      capacity_(output_block_size(expected_size, least_block_size)),
      buffer_(new_block(capacity_)),
      line_buffered_(line_buffered),
      may_grow_(expected_size == unknown_size && capacity_ < text_block_size) {
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

text_output::~text_output() {
  flush();
  delete_block(buffer_, capacity_);
}

void text_output::write_long(std::string_view text) noexcept {
  if (text.empty()) {
    return;
  }
  const bool ends_line = line_buffered_ && std::memchr(text.data(), '\n', text.size()) != nullptr;
  while (!text.empty()) {
    if (end_ == buffer_ + capacity_) {
      drain();
    }
    const auto room = static_cast<std::size_t>(buffer_ + capacity_ - end_);
    const std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(end_, text.data(), count);
    end_ += count;
    text = {text.data() + count, text.size() - count};
  }
  if (ends_line) {
    drain();
  }
}

void text_output::write_as_reserved(std::string_view text, const std::uint32_t* starts,
                                    std::size_t count, std::size_t reserved) noexcept {
  assert(reserved <= least_block_size);
  std::size_t i = 0;
  while (i < count) {
    const std::size_t from = starts[i];
    // reserve() may drain the block, and take a larger one in its place.
    char* const room = reserve(reserved);
    const auto left = static_cast<std::size_t>(buffer_ + capacity_ - room);
    // The pieces that reserve() would find room for where they are: those that
    // start at most left - reserved bytes after this one. One at a time on a
    // line-buffered output, whose commit() looks for a line end in each.
    std::size_t next = i + 1;
    if (!line_buffered_) {
      const std::size_t last_start = from + (left - reserved);
      next = static_cast<std::size_t>(
          std::upper_bound(starts + i + 1, starts + count, last_start,
                           [](std::size_t value, std::uint32_t start) { return value < start; }) -
          starts);
    }
    const std::size_t to = next < count ? starts[next] : text.size();
    std::memcpy(end_, text.data() + from, to - from);
    commit(end_ + (to - from));
    i = next;
  }
}

void text_output::drain_after_line_end(const char* begin) noexcept {
  if (std::memchr(begin, '\n', static_cast<std::size_t>(end_ - begin)) != nullptr) {
    drain();
  }
}

void text_output::drain() noexcept {
  const std::size_t size = static_cast<std::size_t>(end_ - buffer_);
  // Full: too little is left for the largest reserve(), which drains the block
  // before it is quite full, as well as a write() that fills it to the last byte.
  const bool full = capacity_ - size < least_block_size;
  end_ = buffer_;
  if (failed() || size == 0) {
    return;
  }
  errno = 0;
  if (std::fwrite(buffer_, 1, size, file_) != size) {
    error_ = last_error();
  }
  if (full && may_grow_) {
    grow();
  }
}

// The output has more to write than its first block holds: a whole block takes its
// place, where the memory for one can be had (the first one serves on otherwise),
// and a pipe the output is widened so that the reader can take one block while the
// next is written.
void text_output::grow() noexcept {
  may_grow_ = false;
  widen_pipe(::fileno(file_));
  const block_source& heap = heap_blocks();
  if (void* const block = heap.take(heap.context, text_block_size, page_size()); block != nullptr) {
    delete_block(buffer_, capacity_);
    buffer_ = static_cast<char*>(block);
    end_ = buffer_;
    capacity_ = text_block_size;
  }
}

bool text_output::flush() noexcept {
  drain();
  if (!failed()) {
    errno = 0;
    if (std::fflush(file_) != 0) {
      error_ = last_error();
    }
  }
  return !failed();
}

namespace {

// Built in place on first use, by the main thread, and destroyed, and so written
// out, at process exit before the C streams are closed.
alignas(text_output) unsigned char standard_output_storage[sizeof(text_output)];
text_output* standard_output_object = nullptr;

void destroy_standard_output() noexcept {
  standard_output_object->~text_output();
}

}  // namespace

text_output& standard_output() noexcept {
  if (standard_output_object == nullptr) {
    standard_output_object =
        new (standard_output_storage) text_output(stdout, ::isatty(STDOUT_FILENO) == 1);
    std::atexit(destroy_standard_output);
  }
  return *standard_output_object;
}
