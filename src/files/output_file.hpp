// output_file.hpp - a file whose new contents replace the old whole, or not at all,
// keeping all that fopen's "w" keeps.
//
// What is written goes to a temporary file in the folder of the file named, which
// takes the file's place only once every byte is written and the temporary closed
// without error. Where the system allows it the temporary has no name while it is
// written (O_TMPFILE) and is linked in under a hidden name just before it takes
// the file's place; elsewhere it has that hidden name from the start,
// ".NAME.associations-PID-N", NAME being the name of the file replaced (the one a
// symbolic link leads to, in that file's folder), cut short where the whole would
// pass the system's limit of 255 bytes; a run that fails removes it. An old file
// is exchanged with the temporary (renameat2's RENAME_EXCHANGE) and then removed,
// or renamed over where the file system cannot exchange; its blocks are freed on
// the helper thread (file_closing.hpp), once its name is gone.
//
// - A symbolic link is followed to the file it leads to, which is the one
//   replaced; the link stays as it is. A link the system resolves to something
//   its text does not name (/proc/self/fd/N of a pipe) is written through.
// - The replacement keeps what "w" keeps, which writes the file's own inode: its
//   owner and group, its permission bits and its extended attributes, POSIX ACLs
//   included, copied as the system's libraries copy them (libattr's
//   attr_copy_fd(), libacl's perm_copy_fd()). Their policy, /etc/xattr.conf, names
//   the attributes a copy leaves out (security.evm, which only the kernel may
//   write, say): those are not kept, and do not stop a replacement. A process sees
//   only the attributes it may read: trusted.* ones are kept by root alone. Flags
//   set with chattr are not copied (as cp does not copy them). A new file gets
//   what "w" would give it (0666 less the umask, the folder's default ACL).
// - The temporary is never open to more than the file it becomes: in place of a
//   file it is made 0600, gets the old file's owner and group, then its
//   attributes and ACL, and only then its permission bits.
// - The file is written through as "w" does (emptied, then written; left as far
//   as it was written when a run fails) where a replacement could not keep all
//   that: a file with other hard links, one that is not a regular file
//   (/dev/null, a FIFO, a terminal), a setuid or setgid file, one with
//   capabilities (which writing takes away), one whose owner, group or
//   attributes this process may not give a new file, or one in a folder where
//   this process may not make a file or replace this one (a folder it cannot
//   write; a sticky folder, such as /tmp, where the file is another's). So is the
//   file open as the process's standard output or error (/dev/stdout, say), whose
//   replacement would lose what is printed to it afterwards.
// - A file that "w" could not open for writing is neither replaced nor written:
//   open() gives EACCES, as the kernel's protections of sticky folders give it to
//   "w" (sticky_folders.hpp), where this would follow a link or replace a file
//   that "w" may not open; where the settings cannot be read (no /proc), such a
//   file is written through by its name, so that the kernel decides.
// - Signals that would end the process (fatal_signals.hpp) are held back from
//   the moment the temporary takes the hidden name to the removal of the old
//   file, and take effect right after; a named temporary is removed by any of
//   them, and by the faults (SIGSEGV and the like), before the process ends. Only
//   SIGKILL, which nothing can catch or hold back, can leave the hidden file
//   behind: arriving within those few system calls, or while a named temporary
//   is written.
// - An early end of the process (end_process()) abandons the open output first:
//   open() registers it for that (exit_status.hpp), commit() and abandon()
//   forget it.
// - Nothing is synced to disk: this guards against a process that fails or is
//   killed, not against a power cut.
//
// Protocol: construct (touches nothing), check is_same_file() against the inputs,
// open(), write through stream(), then commit() or abandon(). One output open at
// a time, on the main thread.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>

#include "files/sticky_folders.hpp"

class output_file {
 public:
  // How new contents are held until they are complete: in a file without a name
  // where the system allows it, or always in a file with a hidden name.
  enum class temporary { unnamed_where_possible, named };

  // The file `name`, found through any symbolic links. Changes nothing; holds a
  // descriptor of the file's folder until commit() or abandon(). The kernel's
  // protections of sticky folders are read, where they are needed, from the
  // folder `protections` (read_sticky_protections()). `name` and `protections`
  // must outlive this object.
  explicit output_file(const char* name, temporary kind = temporary::unnamed_where_possible,
                       const char* protections = system_protections_folder) noexcept;
  // Abandons what was not committed.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Whether the regular file that stands at the place named now is the one open as
  // `file` (the same device and inode). A device, FIFO or the like never is: no
  // data of its can be lost by writing it.
  bool is_same_file(std::FILE* file) const noexcept;

  // Opens the new contents for writing. Gives 0, or the error number when they
  // cannot be opened, in which case nothing has changed (a file written through
  // may have been emptied, as "w" empties it).
  int open() noexcept;

  // The C stream to write the new contents to. REQUIRES: open() gave 0.
  std::FILE* stream() const noexcept { return stream_; }

  // Closes the stream and makes what was written the file's contents. Gives 0, or
  // the error number, in which case the file is left as it was (or, written
  // through, as far as it was written). When the old contents cannot be removed
  // once replaced, warns (diagnostics.hpp's warn(), which --quiet silences),
  // naming the hidden file that holds them, and still gives 0. REQUIRES: open()
  // gave 0.
  int commit() noexcept;

  // Closes the stream and removes the new contents, leaving the file as it was
  // (or, written through, as far as it was written).
  void abandon() noexcept;

 private:
  int resolve() noexcept;
  int weigh_sticky_folder(bool link) noexcept;
  bool is_standard_output_or_error() const noexcept;
  int open_written_through() noexcept;
  int open_replacement() noexcept;
  int open_temporary() noexcept;
  int keep_attributes() noexcept;
  void name_temporary() noexcept;
  int link_temporary() noexcept;
  int take_place() noexcept;
  void forget_temporary_name() noexcept;
  void free_old_file() noexcept;
  void remove_temporary() noexcept;

  const char* const name_;
  const temporary kind_;
  const char* const protections_folder_;
  int resolve_error_ = 0;
  // The kernel's protections of sticky folders, once read; whether the kernel
  // alone can tell if "w" may open the file (a setting that decides it unknown).
  bool protections_read_ = false;
  sticky_protections protections_{};
  bool kernel_decides_ = false;
  // The folder in which the file's name stands (a descriptor of it) and that name.
  int folder_ = -1;
  char base_[NAME_MAX + 1] = {};
  bool exists_ = false;
  struct stat existing_ {};
  // The system resolves `name_` to another file than the text of its links names.
  bool resolved_elsewhere_ = false;
  bool write_through_ = false;
  bool unnamed_ = false;
  bool temporary_named_ = false;
  // The old file, open for writing, and the new contents' descriptor and stream.
  int old_ = -1;
  int descriptor_ = -1;
  std::FILE* stream_ = nullptr;
  unsigned names_tried_ = 0;
  char hidden_[NAME_MAX + 1] = {};
};
