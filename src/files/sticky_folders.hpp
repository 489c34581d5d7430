// sticky_folders.hpp - the kernel's protections of links and files in sticky
// folders, which fopen's "w" meets, for a program that follows links and
// replaces files itself.
//
// Linux refuses, with EACCES, root included (Documentation/admin-guide/sysctl/fs.rst):
// - fs.protected_symlinks = 1: to follow a symbolic link that stands in a sticky
//   folder others may write, unless the link is the follower's (its fsuid) or
//   the folder's owner's;
// - fs.protected_regular = 1 (fs.protected_fifos for a FIFO): an open with O_CREAT,
//   as "w" opens, of an existing regular file in a sticky folder others may write,
//   unless the file is the caller's or the folder's owner's; = 2: also in a
//   sticky folder its group may write.
// The values are read from /proc/sys/fs, or from a folder a test gives instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The values of the three settings, each -1 where it could not be read (no /proc).
struct sticky_protections {
  int symlinks = -1;
  int regular = -1;
  int fifos = -1;
};

// The system's own folder of the settings.
inline constexpr const char* system_protections_folder = "/proc/sys/fs";

// The settings as the files protected_symlinks, protected_regular and
// protected_fifos of `folder` hold them (a number and a line end). Allocates
// nothing; any thread.
sticky_protections read_sticky_protections(const char* folder) noexcept;

// What the kernel does with a step of "w": lets it go, refuses it, or may do
// either, a setting that decides it being unknown.
enum class sticky_verdict { allowed, refused, unknown };

// Whether the kernel follows, for a process of fsuid `follower`, the symbolic
// link `link` (as lstat() gives it) that stands in the folder `folder`.
sticky_verdict follows_link(const sticky_protections& protections, uid_t follower,
                            const struct stat& link, const struct stat& folder) noexcept;

// Whether the kernel lets a process of fsuid `caller` open with O_CREAT the
// existing file `file`, which stands in the folder `folder`. Files other than
// regular ones and FIFOs are never refused.
sticky_verdict opens_existing_file(const sticky_protections& protections, uid_t caller,
                                   const struct stat& file, const struct stat& folder) noexcept;
