#include "io/text_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "process/memory.hpp"

namespace {

// Blocks start on a page: the kernel copies file data to and from a buffer that is
// not aligned to 32 bytes several times slower (measured: 128 KiB reads into a
// buffer 16 bytes past a page took 7.5 times as long as into an aligned one).
constexpr std::size_t block_alignment = 4096;

char* new_block(std::size_t size) noexcept {
  return static_cast<char*>(process_heap().allocate(size, block_alignment));
}

void delete_block(char* block, std::size_t size) noexcept {
  process_heap().deallocate(block, size, block_alignment);
}

// The error number a failed call left, never 0: a C stream that reports an error
// without one is counted as an I/O error.
int last_error() noexcept {
  return errno != 0 ? errno : EIO;
}

}  // namespace

namespace {

// Whether `file` is a regular file, which can be read again from its start.
bool is_rereadable(std::FILE* file) noexcept {
  struct stat status {};
  return ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

std::uint64_t line_ends_in(const char* begin, const char* end) noexcept {
  return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

}  // namespace

std::uint64_t line_number_in_file(std::FILE* file, std::uint64_t offset) noexcept {
  if (!is_rereadable(file)) {
    return 0;
  }
  char block[1 << 14];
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
    : file_(file), buffer_(new_block(buffer_size)), rereadable_(is_rereadable(file)) {
  // Padding of known value, and the NUL after the (empty) buffered bytes.
  std::memset(buffer_, 0, buffer_size);
}

text_input::~text_input() {
  delete_block(buffer_, buffer_size);
}

int text_input::refill() noexcept {
  if (at_end_) {
    return EOF;
  }
  if (block_offset_ == 0 && end_ == buffer_) {
    // The first read: blocks go straight into this object's own buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  if (!rereadable_) {
    if (const std::uint64_t line = line_number(kept_offset_); line != 0) {
      kept_line_ = line;  // the block that holds it is about to go
    }
    line_ends_before_block_ += line_ends_in(buffer_, end_);
  }
  block_offset_ += static_cast<std::uint64_t>(end_ - buffer_);
  errno = 0;
  const std::size_t count = std::fread(buffer_, 1, text_block_size, file_);
  // A short block means the end of the data or a read error: the file is not asked again.
  at_end_ = count < text_block_size;
  if (at_end_ && std::ferror(file_) != 0) {
    error_ = last_error();
  }
  next_ = buffer_;
  end_ = buffer_ + count;
  buffer_[count] = '\0';
  return count == 0 ? EOF : static_cast<unsigned char>(*next_);
}

std::uint64_t text_input::line_number(std::uint64_t offset) const noexcept {
  if (rereadable_) {
    return line_number_in_file(file_, offset);
  }
  if (offset < block_offset_ ||
      offset > block_offset_ + static_cast<std::uint64_t>(end_ - buffer_)) {
    return offset == kept_offset_ ? kept_line_ : 0;
  }
  return line_ends_before_block_ + line_ends_in(buffer_, buffer_ + (offset - block_offset_)) + 1;
}

text_output::text_output(std::FILE* file, bool line_buffered) noexcept
    : file_(file), buffer_(new_block(text_block_size)), line_buffered_(line_buffered) {
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

text_output::~text_output() {
  flush();
  delete_block(buffer_, text_block_size);
}

void text_output::write(std::string_view text) noexcept {
  if (text.empty()) {
    return;
  }
  const bool ends_line = line_buffered_ && std::memchr(text.data(), '\n', text.size()) != nullptr;
  while (!text.empty()) {
    if (end_ == buffer_ + text_block_size) {
      drain();
    }
    const auto room = static_cast<std::size_t>(buffer_ + text_block_size - end_);
    const std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(end_, text.data(), count);
    end_ += count;
    text.remove_prefix(count);
  }
  if (ends_line) {
    drain();
  }
}

void text_output::drain_after_line_end(const char* begin) noexcept {
  if (std::memchr(begin, '\n', static_cast<std::size_t>(end_ - begin)) != nullptr) {
    drain();
  }
}

void text_output::drain() noexcept {
  const std::size_t size = static_cast<std::size_t>(end_ - buffer_);
  end_ = buffer_;
  if (failed() || size == 0) {
    return;
  }
  errno = 0;
  if (std::fwrite(buffer_, 1, size, file_) != size) {
    error_ = last_error();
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

text_output& standard_output() noexcept {
  // Destroyed, and so written out, at process exit before the C streams are closed.
  static text_output output(stdout, ::isatty(STDOUT_FILENO) == 1);
  return output;
}
