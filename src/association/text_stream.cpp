#include "association/text_stream.hpp"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "process/exit_status.hpp"
#include "process/memory.hpp"

namespace {

char* new_block(std::size_t size) noexcept {
  return static_cast<char*>(process_heap().allocate(size, alignof(std::max_align_t)));
}

void delete_block(char* block, std::size_t size) noexcept {
  process_heap().deallocate(block, size, alignof(std::max_align_t));
}

}  // namespace

text_input::text_input(std::FILE* file) noexcept : file_(file), buffer_(new_block(buffer_size)) {
  // Padding of known value, and the NUL after the (empty) buffered bytes.
  std::memset(buffer_, 0, buffer_size);
}

text_input::~text_input() {
  delete_block(buffer_, buffer_size);
}

text_output::text_output(std::FILE* file) noexcept
    : file_(file), buffer_(new_block(text_block_size)) {}

text_output::~text_output() {
  flush();
  delete_block(buffer_, text_block_size);
}

int text_input::refill() noexcept {
  if (at_end_) {
    return EOF;
  }
  const std::size_t count = std::fread(buffer_, 1, text_block_size, file_);
  // A short block means the end of the data or a read error: the file is not asked again.
  at_end_ = count < text_block_size;
  next_ = buffer_;
  end_ = buffer_ + count;
  buffer_[count] = '\0';
  return count == 0 ? EOF : static_cast<unsigned char>(*next_);
}

void text_output::write(std::string_view text) noexcept {
  while (!text.empty()) {
    std::size_t room = static_cast<std::size_t>(buffer_ + text_block_size - end_);
    if (room == 0) {
      drain();
      room = text_block_size;
    }
    const std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(end_, text.data(), count);
    end_ += count;
    text.remove_prefix(count);
  }
}

void text_output::write(std::int32_t value) noexcept {
  char* out = begin_write(11);
  end_write(std::to_chars(out, out + 11, value).ptr);
}

void text_output::drain() noexcept {
  const std::size_t size = static_cast<std::size_t>(end_ - buffer_);
  end_ = buffer_;
  if (failed_ || size == 0) {
    return;
  }
  if (std::fwrite(buffer_, 1, size, file_) != size) {
    failed_ = true;
  }
}

bool text_output::flush() noexcept {
  drain();
  if (!failed_ && std::fflush(file_) != 0) {
    failed_ = true;
  }
  return !failed_;
}

text_output& standard_output() noexcept {
  // Destroyed, and so written out, at process exit before the C streams are closed.
  static text_output output(stdout);
  return output;
}

namespace {

// Whether `name` is a regular file (following symbolic links), whose length a
// writer sets.
bool is_regular_file(const char* name) noexcept {
  try {
    std::error_code error;
    return std::filesystem::is_regular_file(name, error);
  } catch (const std::bad_alloc&) {
    end_process(exit_status::out_of_memory);
  }
}

}  // namespace

std::FILE* open_text_file(const char* name, text_file_mode mode) noexcept {
  // Without "b", every mode here is a text mode. Emptying an existing file ("w")
  // would make the system free its cached pages and its blocks only to make them
  // again, and some file systems (ext4) then write the whole file out before close
  // returns; "r+" writes over it, and close_written_file() cuts what is left. Any
  // other kind of file, or one "r+" cannot open, is opened with "w" as usual.
  std::FILE* file = nullptr;
  if (mode == text_file_mode::read) {
    file = std::fopen(name, "r");
  } else {
    if (is_regular_file(name)) {
      file = std::fopen(name, "r+");
    }
    if (file == nullptr) {
      file = std::fopen(name, "w");
    }
  }
  if (file == nullptr) {
    end_process(exit_status::file_failure);
  }
  if constexpr (!text_streams_use_stdio) {
    // The text streams move whole blocks; a second buffer would only copy them again.
    std::setvbuf(file, nullptr, _IONBF, 0);
  }
  return file;
}

bool close_written_file(std::FILE* file, const char* name) noexcept {
  bool written = std::fflush(file) == 0;
  try {
    const std::filesystem::path path(name);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      const long size = std::ftell(file);
      if (size >= 0) {
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
      }
      written = written && size >= 0 && !error;
    }
  } catch (const std::bad_alloc&) {
    end_process(exit_status::out_of_memory);
  }
  return std::fclose(file) == 0 && written;
}
