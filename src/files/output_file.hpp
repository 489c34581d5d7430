// output_file.hpp - a file whose new contents replace the old whole, or not at all.
//
// What is written goes to a temporary file in the folder of the file named, which
// takes the file's place (a rename) only once every byte is written and the
// temporary closed without error. Where the system allows it the temporary has no
// name while it is written (O_TMPFILE), so that even a killed process leaves
// nothing behind; elsewhere it has a hidden name of its own, ".NAME.associations-
// PID-N", which a run that fails removes.
//
// - A symbolic link is followed to the file it leads to, which is the one
//   replaced; the link stays as it is.
// - The replacement keeps the permission bits of the file it replaces; a new file
//   gets what fopen's "w" would give it (0666 less the umask). A file that "w"
//   could not open for writing is not replaced either.
// - Where a rename cannot stand for writing the file, because it has other hard
//   links or is not a regular file (/dev/null, a FIFO, a terminal), it is written
//   through as fopen's "w" does: emptied first, and left as far as it was written
//   when a run fails.
// - Nothing is synced to disk: this guards against a process that fails or is
//   killed, not against a power cut.
//
// Protocol: construct (touches nothing), check is_same_file() against the inputs,
// open(), write through stream(), then commit() or abandon(). A process that ends
// before commit() must abandon() first, since exit runs no destructors.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdio>

class output_file {
 public:
  // How new contents are held until they are complete: in a file without a name
  // where the system allows it, or always in a file with a hidden name.
  enum class temporary { unnamed_where_possible, named };

  // The file `name`, found through any symbolic links. Touches nothing.
  explicit output_file(const char* name,
                       temporary kind = temporary::unnamed_where_possible) noexcept;
  // Abandons what was not committed.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Whether the file that stands at the place named now is the one open as `file`
  // (the same device and inode).
  bool is_same_file(std::FILE* file) const noexcept;

  // Opens the new contents for writing. Gives 0, or the error number when they
  // cannot be opened, in which case nothing has changed.
  int open() noexcept;

  // The C stream to write the new contents to. REQUIRES: open() gave 0.
  std::FILE* stream() const noexcept { return stream_; }

  // Closes the stream and makes what was written the file's contents. Gives 0, or
  // the error number, in which case the file is left as it was (or, written
  // through, as far as it was written). REQUIRES: open() gave 0.
  int commit() noexcept;

  // Closes the stream and removes the new contents, leaving the file as it was
  // (or, written through, as far as it was written).
  void abandon() noexcept;

 private:
  int open_temporary() noexcept;
  int name_temporary() noexcept;
  int take_place() noexcept;
  void remove_temporary() noexcept;

  const temporary kind_;
  int resolve_error_ = 0;
  bool exists_ = false;
  struct stat existing_ {};
  bool write_through_ = false;
  bool unnamed_ = false;
  bool temporary_named_ = false;
  int descriptor_ = -1;
  unsigned names_tried_ = 0;
  std::FILE* stream_ = nullptr;
  // The file replaced, its folder's part of it (up to the last "/"), and the
  // temporary's hidden name.
  char path_[PATH_MAX] = {};
  std::size_t folder_size_ = 0;
  char temporary_path_[PATH_MAX] = {};
};
