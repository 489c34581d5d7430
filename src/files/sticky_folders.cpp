#include "files/sticky_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

// The value the file `name` of the folder open as `folder` holds: one digit and
// a line end, as the kernel writes it; -1 for anything else.
int read_setting(int folder, const char* name) noexcept {
  const int file = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  char text[4];
  const ssize_t size = ::read(file, text, sizeof text);
  ::close(file);
  if (size != 2 || text[1] != '\n' || text[0] < '0' || text[0] > '9') {
    return -1;
  }
  return text[0] - '0';
}

// The verdict of a rule that refuses where `refused_at` is the least value of
// the setting `value` that refuses it (0: never refused).
sticky_verdict verdict_of(int value, int refused_at) noexcept {
  if (refused_at == 0) {
    return sticky_verdict::allowed;
  }
  if (value < 0) {
    return sticky_verdict::unknown;
  }
  return value >= refused_at ? sticky_verdict::refused : sticky_verdict::allowed;
}

// Whether `folder` is sticky and others may write it.
bool is_sticky_and_open_to_all(const struct stat& folder) noexcept {
  return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

}  // namespace

sticky_protections read_sticky_protections(const char* folder) noexcept {
  sticky_protections protections;
  const int settings = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (settings < 0) {
    return protections;
  }
  protections.symlinks = read_setting(settings, "protected_symlinks");
  protections.regular = read_setting(settings, "protected_regular");
  protections.fifos = read_setting(settings, "protected_fifos");
  ::close(settings);
  return protections;
}

sticky_verdict follows_link(const sticky_protections& protections, uid_t follower,
                            const struct stat& link, const struct stat& folder) noexcept {
  const bool protected_link =
      link.st_uid != follower && is_sticky_and_open_to_all(folder) && link.st_uid != folder.st_uid;
  return verdict_of(protections.symlinks, protected_link ? 1 : 0);
}

sticky_verdict opens_existing_file(const sticky_protections& protections, uid_t caller,
                                   const struct stat& file, const struct stat& folder) noexcept {
  const bool regular = S_ISREG(file.st_mode);
  if ((!regular && !S_ISFIFO(file.st_mode)) || (folder.st_mode & S_ISVTX) == 0 ||
      file.st_uid == folder.st_uid || file.st_uid == caller) {
    return sticky_verdict::allowed;
  }
  // Refused from 1 in a folder others may write, from 2 in one only its group may.
  const int refused_at = (folder.st_mode & S_IWOTH) != 0   ? 1
                         : (folder.st_mode & S_IWGRP) != 0 ? 2
                                                           : 0;
  return verdict_of(regular ? protections.regular : protections.fifos, refused_at);
}
