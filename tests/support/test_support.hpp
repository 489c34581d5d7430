// test_support.hpp - scratch folders, child processes and byte files for the tests.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "association/association.hpp"
#include "association/line_writer.hpp"
#include "files/reading_stage.hpp"
#include "list/association_list.hpp"
#include "process/memory.hpp"
#include "process/threads.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ASSOCIATIONS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ASSOCIATIONS_UNDER_ASAN)
#define ASSOCIATIONS_UNDER_ASAN 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ASSOCIATIONS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(ASSOCIATIONS_UNDER_TSAN)
#define ASSOCIATIONS_UNDER_TSAN 1
#endif

namespace test_support {

// Whether this build runs under AddressSanitizer, which needs more address space
// than some tests leave.
#ifdef ASSOCIATIONS_UNDER_ASAN
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// Whether this build runs under ThreadSanitizer, which also maps more address
// space than a limit of some tests leaves.
#ifdef ASSOCIATIONS_UNDER_TSAN
inline constexpr bool under_thread_sanitizer = true;
#else
inline constexpr bool under_thread_sanitizer = false;
#endif

// Whether this build reads lines from the text streams' blocks, or with the C
// library's std::fscanf (ASSOCIATIONS_STDIO_TEXT): tests of what only the block
// reader does skip themselves in the other build.
#ifdef ASSOCIATIONS_STDIO_TEXT
inline constexpr bool reads_lines_in_blocks = false;
#else
inline constexpr bool reads_lines_in_blocks = true;
#endif

// Whether this build leaves out the fast path `path`, one of the names
// ASSOCIATIONS_WITHOUT takes (to measure what the path is worth): a test of what the
// path does skips that check where it is left out.
bool left_out(std::string_view path);

// The emulator the tests run under, as the cross builds' CI leg names it in
// ASSOCIATIONS_TEST_EMULATION (qemu-user, in a user namespace of its own), or null
// on the machine itself. Some of the system's answers are then the emulator's: it
// ignores MADV_POPULATE_WRITE and RLIMIT_AS, keeps signal 64 for itself, leaves
// PROT_NONE pages out of /proc/self/maps, keeps a shrunk heap's pages mapped, and
// runs a setuid program with the user's own rights; in its namespace root cannot
// keep a setuid bit through a write.
// The tests that need those answers skip there, saying which.
const char* emulator();

// A new empty folder, removed with everything in it when the object goes: in the
// temporary folder, or in `under`.
class scratch_folder {
 public:
  scratch_folder();
  explicit scratch_folder(const std::filesystem::path& under);
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A device like the system's `device` (/dev/full, /dev/null) for merge.txt to lead
// to: a node of its own in `folder` where this process may make one (as root, when
// a faulty merge that replaced the file it leads to would replace the system's
// device), or `device` itself where it may not (and could not replace it either).
std::string device_like(const scratch_folder& folder, const char* device);

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// Everything `file` holds, from its start; its position is left at its end.
std::string read_stream(std::FILE* file);

// A temporary regular file holding `bytes` (in memory where the system allows),
// open for reading and writing and positioned at its start.
std::FILE* file_holding(std::string_view bytes);

// How a child process ended: its exit status as the program gave it (-1 for the
// shell's 255, and so on), or 1000 plus the signal that killed it.
inline constexpr int killed_by = 1000;

struct child_result {
  int status;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `body` in a child process whose standard output and standard error go to
// files, and gives its status and everything it printed. A body that returns ends
// with status 0.
child_result run_in_child(const std::function<void()>& body);

struct program_options {
  // The program run: the one built here when empty.
  std::string program;
  std::vector<std::string> arguments;
  // Where standard output goes; captured when empty.
  std::string output_path;
  // Address-space limit in bytes, as `ulimit -v` sets it.
  std::optional<rlim_t> address_space_limit;
  // Main stack limit in bytes, as `ulimit -s` sets it.
  std::optional<rlim_t> stack_limit;
  // File-size limit in bytes, as `ulimit -f` sets it, and whether SIGXFSZ is ignored.
  std::optional<rlim_t> file_size_limit;
  bool ignore_file_size_signal = false;
  // The umask the program starts with.
  std::optional<mode_t> umask;
  // Descriptors closed when the program starts (0, 1 or 2), as `<&-` closes them.
  std::vector<int> closed_descriptors;
  // Extra environment entries, NAME=value.
  std::vector<std::string> environment;
};

// The value of LD_PRELOAD that loads `library` into a program built as the tests
// are. Under AddressSanitizer its runtime, when it is a shared library, must be the
// first library a program loads: the list then names it first. run_program() gives
// an LD_PRELOAD entry of `environment` this form by itself.
std::string preload_list(std::string_view library);

// Runs the built program with `folder` as its working directory.
child_result run_program(const std::filesystem::path& folder, const program_options& options = {});

// The built program running in the background, its standard output and error
// captured; wait() gives how it ended.
class running_program {
 public:
  running_program(const std::filesystem::path& folder, const program_options& options = {});
  ~running_program();
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  pid_t pid() const { return pid_; }
  child_result wait();

 private:
  scratch_folder capture_;
  pid_t pid_ = -1;
};

// The names in `folder`, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Everything a run leaves its user to see: how it ended, what it printed, what
// merge.txt holds after it ("" where there is none) and the names its folder then
// holds. The one record the tests compare whole runs by.
struct whole_run {
  child_result result;
  std::string merged;
  std::vector<std::string> names;
};

// What the run that just ended in `folder` left: `result`, with the folder's
// merge.txt and names as they are now.
whole_run whole_run_in(const std::filesystem::path& folder, child_result result);

// Runs the built program in `folder` as run_program() does, and gives all it left.
whole_run run_whole(const std::filesystem::path& folder, const program_options& options = {});

// Whether `run` left what `reference` left, naming the first thing that differs.
// Inline, so that the fuzzers, which share this file's other helpers, need no
// GoogleTest library.
inline testing::AssertionResult same_run(const whole_run& run, const whole_run& reference) {
  if (run.result.status != reference.result.status) {
    return testing::AssertionFailure()
           << "status " << run.result.status << ", not " << reference.result.status;
  }
  if (run.result.output != reference.result.output) {
    return testing::AssertionFailure() << "standard output differs:\n"
                                       << run.result.output << "\nnot\n"
                                       << reference.result.output;
  }
  if (run.result.errors != reference.result.errors) {
    return testing::AssertionFailure() << "standard error differs:\n"
                                       << run.result.errors << "\nnot\n"
                                       << reference.result.errors;
  }
  if (run.merged != reference.merged) {
    return testing::AssertionFailure() << "merge.txt differs (" << run.merged.size()
                                       << " bytes, not " << reference.merged.size() << ")";
  }
  if (run.names != reference.names) {
    return testing::AssertionFailure() << "the folder's names differ";
  }
  return testing::AssertionSuccess();
}

// An association named `name` (padded with blanks to ten characters) dated day/month/year.
association make_association(std::string_view name, int day, int month, int year);

// The text of `a`'s name: up to its first NUL, all eleven characters without one.
std::string name_of(const association& a);

// `a` as a line of `form`, written out plainly with std::to_string: the file line
// as name, day/month/year, the display line as name, year, month, day, blank
// apart. A switch over the forms with no default: a new form does not build until
// the tests know what it writes.
std::string plain_line(const association& a, line_form form);

// What reading the file at `path` whole through an input_file (as the merge reads
// it where `for_merge`) shows: each read's result and record, the merge's text of
// each line, and whether reading failed. Of a line that does not read whole, only
// the fields it holds: its name where a number was read after it, and the numbers
// read (a name cut short by the end of the data, and the rest of the
// record, are not the line's). Where `count_reads`, each read is also counted on
// standard error, after the warnings it gave, so that a warning given at another
// line shows.
std::string read_whole_file(const std::string& path, bool for_merge, bool count_reads);

// Where a fuzzer's files go: /dev/shm where the machine has a writable one, the
// temporary folder otherwise. Each input writes and replaces files of its own,
// and on a disk file system that frees blocks with a discard, truncating and
// replacing them took most of each input's time.
std::filesystem::path fuzzing_place();

// What the file open as `descriptor` holds, from its start; the file is then
// emptied, and the descriptor's position set back to its start.
std::string take_contents(int descriptor);

// Whether the page holding `address` is resident (mincore).
bool resident(const void* address);

// Whether the system makes pages ready when asked (MADV_POPULATE_WRITE), tried on a
// page of its own: a kernel without it refuses the request, and user-mode
// emulation takes it and does nothing.
bool pages_made_ready_on_request();

// The process's mapped address space in bytes (the sum of its mappings, as VmSize),
// read without allocating.
std::size_t mapped_bytes();

// The bytes of the C library's heap in use, blocks mapped for it included. The
// sanitizers' heaps keep accounts of their own, which it does not read.
std::size_t heap_in_use();

// The display lines of `items`, written out plainly.
std::string display_lines(const std::vector<association>& items);

// The associations of `list`, first node first.
std::vector<association> list_items(association_list list);

// The name of the parameterised case `index` described by `what`: the letters and
// digits of the description, the rest turned into underscores, then the index, so
// that no two cases of a suite can share a name however alike their descriptions.
std::string test_name(std::string_view what, std::size_t index);

// The options a --help text names on its option lines (those that begin with
// blanks and a '-'), each line's options in one string: "-q --quiet", say.
std::vector<std::string> options_named(const std::string& help);

// What is wrong with the layout of a --help text, one entry a fault: a line wider
// than 80 characters (UTF-8 counted as characters), or an option line whose
// description starts in another column than the first option line's. Empty when
// the layout is right; says nothing of the words.
std::vector<std::string> help_layout_faults(const std::string& help);

// The name generator of suites whose cases describe themselves in `what`.
struct named_by_what {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return test_name(info.param.what, info.index);
  }
};

// While an object of this type lives, files are read as `use` says (threads.hpp);
// afterwards as by default. ran_as_said() tells whether the runs in between started
// a thread where they should: some with thread_use::every_file, none with
// thread_use::none. For tests that compare the modes, which would otherwise
// compare a mode with itself if one stopped meaning what it says.
class thread_mode {
 public:
  explicit thread_mode(thread_use use, stage_turns turns = stage_turns::as_they_come);
  ~thread_mode();
  thread_mode(const thread_mode&) = delete;
  thread_mode& operator=(const thread_mode&) = delete;

  thread_use use() const { return use_; }
  // The threads started since this object was made.
  std::size_t started() const;
  bool ran_as_said() const;

 private:
  thread_use use_;
  std::size_t before_;
};

// A mode's name, for a failure's message.
const char* mode_name(thread_use use);

// While an object of this type lives, the idle check (an_idle_processor()) reads a
// scratch file in /proc/loadavg's form that shows the machine idle (one task able
// to run, the reader) or busy (one more than the processors online), whatever the
// machine's load; afterwards /proc/loadavg again. REQUIRES: made and destroyed on
// the main thread, while no file is being read.
enum class machine_load { idle, busy };
class load_seen {
 public:
  explicit load_seen(machine_load load);
  ~load_seen();
  load_seen(const load_seen&) = delete;
  load_seen& operator=(const load_seen&) = delete;

 private:
  scratch_folder folder_;
  std::string path_;
};

// While an object of this type lives, the calling thread, and the threads it
// starts, may run on the first `count` of the processors it could run on before;
// pinned() is false, and nothing is changed, where it could run on fewer.
class processors_pinned {
 public:
  explicit processors_pinned(int count);
  ~processors_pinned();
  processors_pinned(const processors_pinned&) = delete;
  processors_pinned& operator=(const processors_pinned&) = delete;

  bool pinned() const { return pinned_; }
  // How many processors it could run on before.
  int before() const { return CPU_COUNT(&before_); }

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

// The ways a comparing test reads with threads: as the program does, by the
// stages' threads alone, by the taker alone (reading_stage.hpp); and on one thread.
struct reading_way {
  thread_use use;
  stage_turns turns;
  const char* name;
};
inline constexpr reading_way threaded_ways[] = {
    {thread_use::every_file, stage_turns::as_they_come, "threads, as they come"},
    {thread_use::every_file, stage_turns::thread_only, "the stages' threads alone"},
    {thread_use::every_file, stage_turns::taker_only, "threads that leave it to the taker"},
};
inline constexpr reading_way one_thread{thread_use::none, stage_turns::as_they_come, "one thread"};
inline constexpr reading_way compared_ways[] = {threaded_ways[0], threaded_ways[1],
                                                threaded_ways[2], one_thread};

// Passes blocks to and from the C library's heap and counts them. A request fails
// (gives null) while `exhausted` is set, and the one numbered `fail_at` (counted
// from 1; 0 for none).
class counting_source {
 public:
  int live = 0;             // blocks given and not yet given back
  int allocated = 0;        // requests served
  std::size_t largest = 0;  // bytes of the largest request served
  bool exhausted = false;
  int fail_at = 0;

  // The source of this object's blocks, valid while it lives.
  block_source source() { return {take, give_back, this}; }

 private:
  static void* take(void* self, std::size_t bytes, std::size_t alignment) noexcept;
  static void give_back(void* self, void* block, std::size_t bytes, std::size_t alignment) noexcept;

  int requests_ = 0;
};

// A C stream that keeps each write handed to it, as one string each: for tests of
// which writes a file gets, not only which bytes. From `fail_after` bytes on, a
// write fails with ENOSPC, as on a full disk.
class recorded_writes {
 public:
  explicit recorded_writes(std::size_t fail_after = SIZE_MAX);
  ~recorded_writes();
  recorded_writes(const recorded_writes&) = delete;
  recorded_writes& operator=(const recorded_writes&) = delete;

  std::FILE* file() const { return file_; }
  const std::vector<std::string>& writes() const { return writes_; }
  std::string bytes() const;

 private:
  static ssize_t write(void* cookie, const char* data, std::size_t size);
  std::size_t fail_after_;
  std::size_t written_ = 0;
  std::vector<std::string> writes_;
  std::FILE* file_ = nullptr;
};

}  // namespace test_support
