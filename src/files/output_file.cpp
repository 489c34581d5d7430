#include "files/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// As many links as the system itself follows in one name.
constexpr int most_links = 40;

// Attempts at a hidden name before giving up: another run of the program in the
// same folder is the only thing that takes one.
constexpr int name_attempts = 100;

// Copies `parts` one after another into `out` (of PATH_MAX bytes) with a NUL.
// Gives false when they do not fit.
bool join(char* out, std::initializer_list<std::string_view> parts) noexcept {
  std::size_t size = 0;
  for (const std::string_view part : parts) {
    if (part.size() >= PATH_MAX - size) {
      return false;
    }
    std::copy_n(part.data(), part.size(), out + size);
    size += part.size();
  }
  out[size] = '\0';
  return true;
}

// The length of the folder's part of `path`: up to and including its last "/".
std::size_t folder_part(const char* path) noexcept {
  const char* const slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

}  // namespace

output_file::output_file(const char* name, temporary kind) noexcept : kind_(kind) {
  if (name[0] == '\0') {
    resolve_error_ = ENOENT;
    return;
  }
  if (!join(path_, {name})) {
    resolve_error_ = ENAMETOOLONG;
    return;
  }
  // Follows the links one at a time, so that the place of the last one is known
  // even when nothing stands there yet (a new file is made there).
  for (int links = 0;; ++links) {
    folder_size_ = folder_part(path_);
    if (::lstat(path_, &existing_) != 0) {
      if (errno != ENOENT) {
        resolve_error_ = errno;
      }
      return;
    }
    if (!S_ISLNK(existing_.st_mode)) {
      exists_ = true;
      return;
    }
    char target[PATH_MAX];
    const ssize_t size = ::readlink(path_, target, sizeof target);
    if (size < 0 || links == most_links) {
      resolve_error_ = size < 0 ? errno : ELOOP;
      return;
    }
    // A target that fills the buffer may have been cut short: join() refuses it.
    const std::string_view link(target, static_cast<std::size_t>(size));
    const std::string_view folder =
        link.starts_with('/') ? std::string_view() : std::string_view(path_, folder_size_);
    char joined[PATH_MAX];
    if (!join(joined, {folder, link})) {
      resolve_error_ = ENAMETOOLONG;
      return;
    }
    std::memcpy(path_, joined, sizeof path_);
  }
}

output_file::~output_file() {
  abandon();
}

bool output_file::is_same_file(std::FILE* file) const noexcept {
  struct stat other {};
  return exists_ && ::fstat(::fileno(file), &other) == 0 && other.st_dev == existing_.st_dev &&
         other.st_ino == existing_.st_ino;
}

int output_file::open() noexcept {
  if (resolve_error_ != 0) {
    return resolve_error_;
  }
  write_through_ = exists_ && (!S_ISREG(existing_.st_mode) || existing_.st_nlink > 1);
  if (write_through_) {
    descriptor_ = ::open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
      return errno;
    }
  } else {
    // A file that fopen's "w" could not open for writing is not replaced either.
    if (exists_ && ::faccessat(AT_FDCWD, path_, W_OK, AT_EACCESS) != 0) {
      return errno;
    }
    if (const int error = open_temporary(); error != 0) {
      return error;
    }
    if (exists_ && ::fchmod(descriptor_, existing_.st_mode & 07777) != 0) {
      const int error = errno;
      abandon();
      return error;
    }
  }
  stream_ = ::fdopen(descriptor_, "w");
  if (stream_ == nullptr) {
    const int error = errno;
    abandon();
    return error;
  }
  return 0;
}

int output_file::open_temporary() noexcept {
  char folder[PATH_MAX];
  join(folder, {folder_size_ == 0 ? std::string_view(".") : std::string_view(path_, folder_size_)});
  // An unnamed file is linked in through /proc/self/fd, which must be there.
  if (kind_ == temporary::unnamed_where_possible && ::access("/proc/self/fd", X_OK) == 0) {
    descriptor_ = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
      unnamed_ = true;
      return 0;
    }
  }
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    if (const int error = name_temporary(); error != 0) {
      return error;
    }
    descriptor_ = ::open(temporary_path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
      temporary_named_ = true;
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

// Picks the next hidden name beside the file, ".NAME.associations-PID-N".
int output_file::name_temporary() noexcept {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".associations-%ld-%u", static_cast<long>(::getpid()),
                names_tried_++);
  const std::string_view folder(path_, folder_size_);
  return join(temporary_path_, {folder, ".", path_ + folder_size_, suffix}) ? 0 : ENAMETOOLONG;
}

int output_file::commit() noexcept {
  int error = std::fflush(stream_) == 0 ? 0 : errno;
  if (write_through_) {
    error = std::fclose(stream_) == 0 ? error : errno;
    stream_ = nullptr;
    descriptor_ = -1;
    return error;
  }
  if (error == 0 && unnamed_) {
    // Linked in under a hidden name first: a file cannot be linked over another.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor_);
    error = EEXIST;
    for (int attempt = 0; attempt < name_attempts && error == EEXIST; ++attempt) {
      error = name_temporary();
      if (error == 0 &&
          ::linkat(AT_FDCWD, self, AT_FDCWD, temporary_path_, AT_SYMLINK_FOLLOW) != 0) {
        error = errno;
      }
    }
    temporary_named_ = error == 0;
  }
  const int closed = std::fclose(stream_) == 0 ? 0 : errno;
  stream_ = nullptr;
  descriptor_ = -1;
  error = error != 0 ? error : closed;
  if (error == 0) {
    error = take_place();
  }
  remove_temporary();
  return error;
}

// Puts the temporary in the file's place. An old file is exchanged with it rather
// than renamed over: on ext4 a rename over a file first writes the new one out to
// disk, a safeguard for a power cut, which cost about a quarter of a run. The old
// contents then stand at the temporary's name, which remove_temporary() takes away.
int output_file::take_place() noexcept {
  if (exists_ && ::renameat2(AT_FDCWD, temporary_path_, AT_FDCWD, path_, RENAME_EXCHANGE) == 0) {
    return 0;
  }
  // No old file, or a file system that cannot exchange two names.
  if (::rename(temporary_path_, path_) != 0) {
    return errno;
  }
  temporary_named_ = false;
  return 0;
}

void output_file::abandon() noexcept {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  } else if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  descriptor_ = -1;
  remove_temporary();
}

void output_file::remove_temporary() noexcept {
  if (temporary_named_) {
    ::unlink(temporary_path_);
    temporary_named_ = false;
  }
}
