#include "files/output_file.hpp"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "process/diagnostics.hpp"
#include "process/exit_status.hpp"
#include "process/fatal_signals.hpp"
#include "process/file_closing.hpp"
#include "process/messages.hpp"

namespace {

// As many links as the system itself follows in one name.
constexpr int most_links = 40;

// Attempts at a hidden name before giving up: another run of the program in the
// same folder is the only thing that takes one.
constexpr int name_attempts = 100;

// The attribute that gives a program file its capabilities: the kernel takes it
// away from a file that is written, so "w" does not keep it either.
constexpr std::string_view capabilities_attribute = "security.capability";

// Closes `descriptor` unless it is -1, and makes it -1.
void close_once(int& descriptor) noexcept {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
}

// What the system's libraries tell of a copy of extended attributes or ACLs
// (attr_copy_fd(), perm_copy_fd()): the error number of the first call that
// failed, and whether the file holds capabilities. The libraries hand `context`
// to the callbacks below, which find the rest of the record around it.
struct attribute_copy {
  error_context context;
  int error = 0;
  bool capabilities = false;
};
static_assert(std::is_standard_layout_v<attribute_copy> && offsetof(attribute_copy, context) == 0);

attribute_copy& copy_of(error_context* context) noexcept {
  return *reinterpret_cast<attribute_copy*>(context);
}

// Called by the libraries right after a call fails, with its errno still set.
extern "C" void record_error(error_context* context, const char*, ...) {
  attribute_copy& copy = copy_of(context);
  if (copy.error == 0) {
    copy.error = errno != 0 ? errno : EIO;
  }
}

// Whether the attribute `name` is copied: as the system's policy says
// (/etc/xattr.conf: ACLs are copied with the permissions, some attributes never),
// but for the capabilities, which are noted instead.
extern "C" int copied_by_policy(const char* name, error_context* context) {
  if (std::string_view(name) == capabilities_attribute) {
    copy_of(context).capabilities = true;
    return 0;
  }
  return attr_copy_check_permissions(name, nullptr);
}

// The error number of a copy that `result` says failed: a copy the file system
// does not take is one this process may not make.
int copy_error(int result, const attribute_copy& copy) noexcept {
  if (result == 0) {
    return 0;
  }
  const int error = copy.error != 0 ? copy.error : EIO;
  return error == ENOTSUP || error == ENOSYS ? EPERM : error;
}

}  // namespace

output_file::output_file(const char* name, temporary kind, const char* protections) noexcept
    : name_(name), kind_(kind), protections_folder_(protections) {
  resolve_error_ = resolve();
  if (resolve_error_ != 0) {
    close_once(folder_);
  }
}

output_file::~output_file() {
  abandon();
}

// Follows the links of `name_` one at a time, keeping a descriptor of the folder
// each stands in, so that the place of the last is known even when nothing stands
// there yet (a new file is made there), and so that no name of any length has to
// be put together. The text of the link being followed is kept off the stack (only
// the main thread replaces a file), which a small stack limit leaves little of.
int output_file::resolve() noexcept {
  if (name_[0] == '\0') {
    return ENOENT;
  }
  static char path[PATH_MAX];
  const std::size_t length = std::strlen(name_);
  if (length >= sizeof path) {
    return ENAMETOOLONG;
  }
  std::memcpy(path, name_, length + 1);
  for (int links = 0;; ++links) {
    char* const slash = std::strrchr(path, '/');
    const char* last = path;
    if (slash != nullptr) {
      // The folder part keeps its last "/", so that "/" stays the root.
      const char kept = slash[1];
      slash[1] = '\0';
      const int folder =
          ::openat(folder_ < 0 ? AT_FDCWD : folder_, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
      slash[1] = kept;
      if (folder < 0) {
        return errno;
      }
      close_once(folder_);
      folder_ = folder;
      last = slash + 1;
    } else if (folder_ < 0 && (folder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
      return errno;
    }
    const std::string_view base(last);
    if (base.empty() || base == "." || base == "..") {
      return EISDIR;
    }
    if (base.size() > NAME_MAX) {
      return ENAMETOOLONG;
    }
    std::copy_n(base.data(), base.size() + 1, base_);
    if (::fstatat(folder_, base_, &existing_, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return errno;
      }
      break;
    }
    if (!S_ISLNK(existing_.st_mode)) {
      exists_ = true;
      break;
    }
    if (links == most_links) {
      return ELOOP;
    }
    if (const int error = weigh_sticky_folder(true); error != 0) {
      return error;
    }
    const ssize_t size = ::readlinkat(folder_, base_, path, sizeof path);
    if (size < 0) {
      return errno;
    }
    if (static_cast<std::size_t>(size) == sizeof path) {
      return ENAMETOOLONG;  // no room left for the NUL: perhaps cut short
    }
    path[size] = '\0';
    if (size == 0) {
      return ENOENT;
    }
  }
  if (exists_ && S_ISDIR(existing_.st_mode)) {
    return EISDIR;
  }
  // The system may resolve a link to what its text does not name: /proc/self/fd/N
  // of a pipe reads "pipe:[N]". Such a file is written through the name given.
  struct stat system {};
  if (::stat(name_, &system) == 0 &&
      (!exists_ || system.st_dev != existing_.st_dev || system.st_ino != existing_.st_ino)) {
    resolved_elsewhere_ = true;
    exists_ = true;
    existing_ = system;
  }
  // A file the system resolves elsewhere is written through by its name, where
  // the kernel itself asks its folder.
  return exists_ && !resolved_elsewhere_ ? weigh_sticky_folder(false) : 0;
}

// Asks the kernel's protections of sticky folders (sticky_folders.hpp) about
// following the link `existing_`, or about opening the file `existing_` with
// O_CREAT, in the folder `folder_`, as "w" would. Gives EACCES, the kernel's
// error, where "w" is refused; notes where only the kernel can tell.
int output_file::weigh_sticky_folder(bool link) noexcept {
  struct stat folder {};
  if (::fstat(folder_, &folder) != 0) {
    return errno;
  }
  if ((folder.st_mode & S_ISVTX) == 0) {
    return 0;  // no protection applies, and the settings need not be read
  }
  if (!protections_read_) {
    protections_ = read_sticky_protections(protections_folder_);
    protections_read_ = true;
  }
  // The program never changes its fsuid, which is then its effective user.
  const uid_t user = ::geteuid();
  switch (link ? follows_link(protections_, user, existing_, folder)
               : opens_existing_file(protections_, user, existing_, folder)) {
    case sticky_verdict::allowed:
      return 0;
    case sticky_verdict::refused:
      return EACCES;
    case sticky_verdict::unknown:
      kernel_decides_ = true;
      return 0;
  }
  return 0;
}

bool output_file::is_same_file(std::FILE* file) const noexcept {
  struct stat other {};
  return exists_ && S_ISREG(existing_.st_mode) && ::fstat(::fileno(file), &other) == 0 &&
         other.st_dev == existing_.st_dev && other.st_ino == existing_.st_ino;
}

bool output_file::is_standard_output_or_error() const noexcept {
  for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat open_as {};
    if (::fstat(standard, &open_as) == 0 && open_as.st_dev == existing_.st_dev &&
        open_as.st_ino == existing_.st_ino) {
      return true;
    }
  }
  return false;
}

int output_file::open() noexcept {
  if (resolve_error_ != 0) {
    return resolve_error_;
  }
  // An early end removes what this makes, however the process ends.
  undo_on_early_end([](void* output) noexcept { static_cast<output_file*>(output)->abandon(); },
                    this);
  write_through_ =
      kernel_decides_ ||
      (exists_ &&
       (resolved_elsewhere_ || !S_ISREG(existing_.st_mode) || existing_.st_nlink > 1 ||
        (existing_.st_mode & (S_ISUID | S_ISGID)) != 0 || is_standard_output_or_error()));
  if (!write_through_ && exists_) {
    // Opened as "w" opens it, but for emptying it: a file that "w" could not open
    // for writing is not replaced either. Its attributes are read through it.
    old_ = ::openat(folder_, base_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old_ < 0) {
      const int error = errno;
      abandon();
      return error;
    }
  }
  int error = 0;
  if (!write_through_) {
    error = open_replacement();
    // A folder this process cannot write, or an owner, group or attribute it may
    // not give a new file: "w" writes the file itself all the same. Another user's
    // file in a sticky folder, which only its owner may replace, is one whose owner
    // this process may not give a new file.
    write_through_ = exists_ && (error == EACCES || error == EPERM);
  }
  if (write_through_) {
    error = open_written_through();
  }
  if (error == 0) {
    stream_ = ::fdopen(descriptor_, "w");
    error = stream_ == nullptr ? errno : 0;
  }
  if (error != 0) {
    abandon();
  }
  return error;
}

int output_file::open_written_through() noexcept {
  close_once(old_);
  remove_temporary();
  close_once(descriptor_);
  // The name as given, as "w" opens it: also what the system alone can resolve.
  descriptor_ = ::open(name_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return descriptor_ < 0 ? errno : 0;
}

int output_file::open_replacement() noexcept {
  if (const int error = open_temporary(); error != 0) {
    return error;
  }
  return exists_ ? keep_attributes() : 0;
}

int output_file::open_temporary() noexcept {
  // In place of a file, the temporary is made open to its owner alone, and gets
  // the old file's mode once its owner, group and attributes are the old file's:
  // no one who may not read the file can open it meanwhile. A new file gets the
  // mode that "w" gives from the start.
  const mode_t mode = exists_ ? 0600 : 0666;
  // An unnamed file is linked in through /proc/self/fd, which must be there.
  if (kind_ == temporary::unnamed_where_possible && ::access("/proc/self/fd", X_OK) == 0) {
    descriptor_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor_ >= 0) {
      unnamed_ = true;
      return 0;
    }
  }
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    name_temporary();
    // Removed by a signal that ends the process from the moment it exists.
    const fatal_signals_held held;
    descriptor_ = ::openat(folder_, hidden_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor_ >= 0) {
      temporary_named_ = true;
      remove_on_fatal_signal(folder_, hidden_);
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

// Gives the new file the old one's owner and group first (a change of owner
// clears the setuid bits and capabilities), then its extended attributes, then
// its ACL and its permission bits, each copied as the system's libraries copy
// them. Gives 0, or the error number of the first step that failed.
int output_file::keep_attributes() noexcept {
  struct stat made {};
  if (::fstat(descriptor_, &made) != 0) {
    return errno;
  }
  if ((made.st_uid != existing_.st_uid || made.st_gid != existing_.st_gid) &&
      ::fchown(descriptor_, existing_.st_uid, existing_.st_gid) != 0) {
    return errno;
  }
  attribute_copy copy{{record_error, nullptr, nullptr}};
  const int copied =
      ::attr_copy_fd(name_, old_, name_, descriptor_, copied_by_policy, &copy.context);
  if (const int error = copy_error(copied, copy); error != 0) {
    return error;
  }
  if (copy.capabilities) {
    return EPERM;  // written through, where writing takes the capabilities away
  }
  // The access ACL, or where the old file has none, the one its permission bits
  // make, which takes away an ACL inherited from the folder.
  attribute_copy permissions{{record_error, nullptr, nullptr}};
  const int kept = ::perm_copy_fd(name_, old_, name_, descriptor_, &permissions.context);
  if (const int error = copy_error(kept, permissions); error != 0) {
    return error;
  }
  return ::fchmod(descriptor_, existing_.st_mode & 07777) == 0 ? 0 : errno;
}

// Picks the next hidden name beside the file, ".NAME.associations-PID-N", with NAME
// cut short where the whole would not fit in one name.
void output_file::name_temporary() noexcept {
  char suffix[64];
  const int suffix_size = std::snprintf(suffix, sizeof suffix, ".associations-%ld-%u",
                                        static_cast<long>(::getpid()), names_tried_++);
  const std::size_t kept = std::min(
      std::strlen(base_), std::size_t{NAME_MAX} - 1 - static_cast<std::size_t>(suffix_size));
  hidden_[0] = '.';
  std::copy_n(base_, kept, hidden_ + 1);
  std::copy_n(suffix, suffix_size + 1, hidden_ + 1 + kept);
}

int output_file::commit() noexcept {
  int error = std::fflush(stream_) == 0 ? 0 : errno;
  if (write_through_ || error != 0) {
    const int closed = std::fclose(stream_) == 0 ? 0 : errno;
    stream_ = nullptr;
    descriptor_ = -1;
    abandon();
    return error != 0 ? error : closed;
  }
  // From the hidden name to the old file's removal, a signal that would end the
  // process waits: it never ends with a hidden file standing.
  const fatal_signals_held held;
  error = unnamed_ ? link_temporary() : 0;
  const int closed = std::fclose(stream_) == 0 ? 0 : errno;
  stream_ = nullptr;
  descriptor_ = -1;
  error = error != 0 ? error : closed;
  if (error == 0) {
    error = take_place();
  }
  abandon();
  return error;
}

// Links the unnamed file in under a hidden name: a file cannot be linked over
// another.
int output_file::link_temporary() noexcept {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor_);
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    name_temporary();
    if (::linkat(AT_FDCWD, self, folder_, hidden_, AT_SYMLINK_FOLLOW) == 0) {
      temporary_named_ = true;
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

// Puts the temporary in the file's place. An old file is exchanged with it rather
// than renamed over: on ext4 a rename over a file first writes the new one out to
// disk, a safeguard for a power cut, which cost about a quarter of a run. The old
// contents then stand at the hidden name, and are removed from there.
int output_file::take_place() noexcept {
  if (exists_ && ::renameat2(folder_, hidden_, folder_, base_, RENAME_EXCHANGE) == 0) {
    const bool removed = ::unlinkat(folder_, hidden_, 0) == 0;
    if (removed) {
      free_old_file();
    } else {
      // TRANSLATORS: follows "merge.txt: ", whose old contents are meant; then
      // the hidden file's name and the system's reason.
      warn(name_, 0, _("the old contents could not be removed and are left in %s: %s"), hidden_,
           error_text(errno));
    }
    forget_temporary_name();
    return 0;
  }
  // No old file, or a file system that cannot exchange two names.
  if (::renameat(folder_, hidden_, folder_, base_) != 0) {
    return errno;
  }
  forget_temporary_name();
  free_old_file();
  return 0;
}

// The hidden name is the file's now, or holds the old contents that the user is
// told of: neither an abandon nor a signal removes it any more.
void output_file::forget_temporary_name() noexcept {
  temporary_named_ = false;
  keep_on_fatal_signal();
}

// The old file's name is gone; closing the descriptor that still holds it frees
// its blocks, which the helper thread does while the program goes on.
void output_file::free_old_file() noexcept {
  if (old_ >= 0) {
    close_file_on_helper(old_, static_cast<std::uint64_t>(existing_.st_size));
    old_ = -1;
  }
}

void output_file::abandon() noexcept {
  forget_on_early_end(this);
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
    descriptor_ = -1;
  }
  close_once(descriptor_);
  remove_temporary();
  close_once(old_);
  close_once(folder_);
}

void output_file::remove_temporary() noexcept {
  if (temporary_named_) {
    ::unlinkat(folder_, hidden_, 0);
    temporary_named_ = false;
    keep_on_fatal_signal();
  }
}
