#include "test_support.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "files/input_file.hpp"

#ifdef ASSOCIATIONS_UNDER_ASAN
extern "C" void __asan_init();
#endif

namespace test_support {

scratch_folder::scratch_folder() : scratch_folder(std::filesystem::temp_directory_path()) {}

scratch_folder::scratch_folder(const std::filesystem::path& under) {
  std::string pattern = (under / "associations-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

scratch_folder::~scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string device_like(const scratch_folder& folder, const char* device) {
  struct stat status {};
  const std::string own = folder.file(std::filesystem::path(device).filename().string());
  if (::stat(device, &status) == 0 && ::mknod(own.c_str(), S_IFCHR | 0666, status.st_rdev) == 0) {
    const int fd = ::open(own.c_str(), O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return own;
    }
    ::unlink(own.c_str());  // a file system that does not open devices
  }
  return device;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_stream(std::FILE* file) {
  std::rewind(file);
  std::string bytes;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::FILE* file_holding(std::string_view bytes) {
  // A file in memory where the system makes one, a regular file all the same:
  // tests and fuzzers make thousands, which on a disk file system that frees blocks
  // with a discard cost more than the reading they serve.
  const int memory = ::memfd_create("associations-test", MFD_CLOEXEC);
  std::FILE* file = memory >= 0 ? ::fdopen(memory, "w+") : std::tmpfile();
  if (file == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

namespace {

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return static_cast<signed char>(WEXITSTATUS(wait_status));
  }
  return killed_by + WTERMSIG(wait_status);
}

// Sends standard output to `output_path` and standard error to `errors_path`, in
// a child process; ends it on failure.
void redirect(const std::string& output_path, const std::string& errors_path) {
  const std::string* paths[] = {&output_path, &errors_path};
  const int targets[] = {STDOUT_FILENO, STDERR_FILENO};
  for (int i = 0; i < 2; ++i) {
    const int fd = ::open(paths[i]->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, targets[i]) < 0) {
      ::_exit(120);
    }
    ::close(fd);
  }
}

// Gives the C library's own signals (32 and 33 with glibc, those its sigaddset()
// refuses) their default action where they are ignored. GNU make starts its
// commands with them ignored, and an ignored signal stays ignored in the program,
// as a shell's commands never find them. A handler the C library set (33's, for a
// process with threads) is left, for its set*id() calls need it. Through the
// system call, which the C library's sigaction() does not let through for them:
// the handler is the kernel action's first word (after the flags on MIPS), and an
// all-zero action is SIG_DFL with no flags and no mask on every layout (SPARC and
// Alpha, whose call takes other arguments, aside).
void library_signals_defaulted() {
#if !defined(__sparc__) && !defined(__alpha__)
#if defined(__mips__)
  constexpr std::size_t handler_at = sizeof(void*);
#else
  constexpr std::size_t handler_at = 0;
#endif
  sigset_t probe;
  sigemptyset(&probe);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    if (sigaddset(&probe, signal) != 0) {
      alignas(8) unsigned char action[64] = {};
      std::uintptr_t handler = 0;
      if (::syscall(SYS_rt_sigaction, signal, nullptr, action, _NSIG / 8) == 0) {
        std::memcpy(&handler, action + handler_at, sizeof handler);
      }
      if (handler == reinterpret_cast<std::uintptr_t>(SIG_IGN)) {
        alignas(8) const unsigned char default_action[64] = {};
        ::syscall(SYS_rt_sigaction, signal, default_action, nullptr, _NSIG / 8);
      }
    }
  }
#endif
}

// Forks; the child redirects its output as redirect() does, gets the default
// action for the C library's own signals, and runs `child`, which must not return.
// Gives the child's process id.
pid_t start_child(const std::string& output_path, const std::string& errors_path,
                  const std::function<void()>& child) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    redirect(output_path, errors_path);
    library_signals_defaulted();
    child();
    ::_exit(121);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  return status_of(wait_status);
}

// The file of AddressSanitizer's runtime when it is a shared library of its own
// (GCC's libasan, clang's with -shared-libasan), or "" when it is linked into the
// program (clang's default) or the build has none.
std::string shared_sanitizer_runtime() {
#ifdef ASSOCIATIONS_UNDER_ASAN
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&__asan_init), &info) != 0 && info.dli_fname != nullptr) {
    const std::string_view file = info.dli_fname;
    if (file.find("asan") != std::string_view::npos && file.find(".so") != std::string_view::npos) {
      return std::string(file);
    }
  }
#endif
  return "";
}

// In a child process: sets up what `options` ask for and runs the program in `folder`.
[[noreturn]] void exec_program(const std::filesystem::path& folder, const program_options& options,
                               const std::string& preloads) {
  if (::chdir(folder.c_str()) != 0) {
    ::_exit(122);
  }
  if (options.address_space_limit) {
    const rlimit limit{*options.address_space_limit, *options.address_space_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.stack_limit) {
    const rlimit limit{*options.stack_limit, *options.stack_limit};
    ::setrlimit(RLIMIT_STACK, &limit);
  }
  // No core files in the folder from a run that a signal ends.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // An ignored signal stays ignored in the program; a caught one goes back to its
  // default action. A shell ignores SIGINT and SIGQUIT in the jobs it runs in the
  // background: the program gets the default actions, wherever the tests run.
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    std::signal(signal, SIG_DFL);
  }
  std::signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
  if (options.umask) {
    ::umask(*options.umask);
  }
  std::vector<char*> argv;
  std::string program = options.program.empty() ? ASSOCIATIONS_PROGRAM : options.program;
  argv.push_back(program.data());
  std::vector<std::string> arguments = options.arguments;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // Messages in English, the reference, unless an entry asks for a language.
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LANGUAGE");
  for (const std::string& entry : options.environment) {
    if (entry.starts_with("LD_PRELOAD=")) {
      ::setenv("LD_PRELOAD", preloads.c_str(), 1);
    } else {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
  }
  for (const int descriptor : options.closed_descriptors) {
    ::close(descriptor);
  }
  ::execv(program.c_str(), argv.data());
  ::_exit(123);
}

}  // namespace

std::string preload_list(std::string_view library) {
  const std::string runtime = shared_sanitizer_runtime();
  return runtime.empty() ? std::string(library) : runtime + ":" + std::string(library);
}

child_result run_in_child(const std::function<void()>& body) {
  scratch_folder folder;
  const std::string output = folder.file("stdout");
  const std::string errors = folder.file("stderr");
  const int status = wait_for(start_child(output, errors, [&] {
    body();
    // A normal exit, so that what the process keeps for exit (coverage
    // profiles, say) is written too.
    std::exit(0);
  }));
  return {status, read_file(output), read_file(errors)};
}

child_result run_program(const std::filesystem::path& folder, const program_options& options) {
  running_program program(folder, options);
  return program.wait();
}

running_program::running_program(const std::filesystem::path& folder,
                                 const program_options& options) {
  const std::string output =
      options.output_path.empty() ? capture_.file("stdout") : options.output_path;
  // Worked out before the fork: the child only sets it.
  std::string preloads;
  for (const std::string& entry : options.environment) {
    if (entry.starts_with("LD_PRELOAD=")) {
      preloads = preload_list(std::string_view(entry).substr(std::strlen("LD_PRELOAD=")));
    }
  }
  pid_ = start_child(output, capture_.file("stderr"),
                     [&] { exec_program(folder, options, preloads); });
}

running_program::~running_program() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
  }
}

child_result running_program::wait() {
  const int status = wait_for(pid_);
  pid_ = -1;
  return {status, read_file(capture_.file("stdout")), read_file(capture_.file("stderr"))};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

whole_run whole_run_in(const std::filesystem::path& folder, child_result result) {
  return {std::move(result), read_file((folder / "merge.txt").string()), folder_names(folder)};
}

whole_run run_whole(const std::filesystem::path& folder, const program_options& options) {
  return whole_run_in(folder, run_program(folder, options));
}

std::string name_of(const association& a) {
  std::size_t size = 0;
  while (size < sizeof a.name && a.name[size] != '\0') {
    ++size;
  }
  return std::string(a.name, size);
}

std::string plain_line(const association& a, line_form form) {
  const std::string day = std::to_string(a.date.day);
  const std::string month = std::to_string(a.date.month);
  const std::string year = std::to_string(a.date.year);
  switch (form) {
    case line_form::file_line:
      return name_of(a) + day + "/" + month + "/" + year + "\n";
    case line_form::display_line:
      return name_of(a) + " " + year + " " + month + " " + day + "\n";
  }
  return "";
}

std::filesystem::path fuzzing_place() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

std::string take_contents(int descriptor) {
  std::string text(static_cast<std::size_t>(::lseek(descriptor, 0, SEEK_END)), '\0');
  if (::pread(descriptor, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("pread failed");
  }
  if (::ftruncate(descriptor, 0) != 0 || ::lseek(descriptor, 0, SEEK_SET) != 0) {
    throw std::runtime_error("ftruncate failed");
  }
  return text;
}

std::string read_whole_file(const std::string& path, bool for_merge, bool count_reads) {
  input_file input(path.c_str(), for_merge);
  std::string seen;
  association a{};
  long reads = 0;
  for (int result; (result = input.read(a)) != association_read_end;) {
    if (count_reads) {
      std::fprintf(stderr, "%ld\n", ++reads);
    }
    if (result == association_fields) {
      seen += plain_line(a, line_form::file_line);
      if (for_merge) {
        seen += input.text();
      }
      continue;
    }
    const int fields[] = {a.date.day, a.date.month, a.date.year};
    seen += std::to_string(result) + " fields:" + (result >= 2 ? name_of(a) : "");
    for (int i = 1; i < result; ++i) {
      seen += " " + std::to_string(fields[i - 1]);
    }
    seen += "\n";
    break;
  }
  return seen + (input.failed() ? "failed\n" : "");
}

std::string display_lines(const std::vector<association>& items) {
  std::string text;
  for (const association& a : items) {
    text += plain_line(a, line_form::display_line);
  }
  return text;
}

std::vector<association> list_items(association_list list) {
  std::vector<association> items;
  for (; list_is_empty(list) == 0; list = list_rest(list)) {
    items.push_back(list_first(list));
  }
  return items;
}

association make_association(std::string_view name, int day, int month, int year) {
  association a{};
  std::memset(a.name, ' ', association_name_length);
  std::memcpy(a.name, name.data(), name.size() < 10 ? name.size() : 10);
  a.name[association_name_length] = '\0';
  a.date = {day, month, year};
  return a;
}

bool resident(const void* address) {
  const std::uintptr_t page = page_size();
  unsigned char vector = 0;
  const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  return ::mincore(reinterpret_cast<void*>(start), page, &vector) == 0 && (vector & 1) != 0;
}

bool pages_made_ready_on_request() {
#ifdef MADV_POPULATE_WRITE
  const std::size_t page = page_size();
  void* const probe =
      ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) {
    return false;
  }
  const bool ready = ::madvise(probe, page, MADV_POPULATE_WRITE) == 0 && resident(probe);
  ::munmap(probe, page);
  return ready;
#else
  return false;
#endif
}

const char* emulator() {
  const char* const name = std::getenv("ASSOCIATIONS_TEST_EMULATION");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

std::size_t mapped_bytes() {
  // The sum of the mappings in /proc/self/maps, which is what VmSize counts, and
  // what a user-mode emulator shows of the program it runs (its own
  // /proc/self/status counts the emulator's mappings too).
  const int maps = ::open("/proc/self/maps", O_RDONLY);
  std::size_t total = 0;
  char text[16384];
  std::size_t kept = 0;
  for (;;) {
    const ssize_t size = ::read(maps, text + kept, sizeof text - 1 - kept);
    if (size <= 0) {
      break;
    }
    kept += static_cast<std::size_t>(size);
    text[kept] = '\0';
    char* line = text;
    for (char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
      char* after = nullptr;
      const unsigned long long low = std::strtoull(line, &after, 16);
      const unsigned long long high = std::strtoull(after + 1, nullptr, 16);
      total += static_cast<std::size_t>(high - low);
    }
    kept = static_cast<std::size_t>(text + kept - line);
    std::memmove(text, line, kept);
  }
  ::close(maps);
  return total;
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string test_name(std::string_view what, std::size_t index) {
  std::string name;
  for (char c : what) {
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return name + "_" + std::to_string(index);
}

namespace {

// Whether `line` is an option line of a --help text: blanks, then a '-'.
bool is_option_line(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first != 0 && first != std::string::npos && line[first] == '-';
}

}  // namespace

std::vector<std::string> options_named(const std::string& help) {
  std::vector<std::string> lines;
  std::istringstream text(help);
  for (std::string line; std::getline(text, line);) {
    if (!is_option_line(line)) {
      continue;
    }
    std::string options;
    std::istringstream words(line);
    for (std::string word; words >> word && word.starts_with('-');) {
      if (word.ends_with(',')) {
        word.pop_back();
      }
      options += (options.empty() ? "" : " ") + word;
    }
    lines.push_back(options);
  }
  return lines;
}

std::vector<std::string> help_layout_faults(const std::string& help) {
  std::vector<std::string> faults;
  std::optional<std::size_t> description_column;
  std::istringstream text(help);
  for (std::string line; std::getline(text, line);) {
    const auto characters = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    });
    if (characters > 80) {
      faults.push_back("wider than 80: " + line);
    }
    if (!is_option_line(line)) {
      continue;
    }
    // The description starts after the options and the blanks that follow them.
    std::size_t column = line.find_first_not_of(' ');
    for (std::size_t word = column; word < line.size() && line[word] == '-';) {
      const std::size_t end = std::min(line.find(' ', word), line.size());
      column = std::min(line.find_first_not_of(' ', end), line.size());
      word = column;
    }
    if (!description_column) {
      description_column = column;
    } else if (column != *description_column) {
      faults.push_back("description not aligned: " + line);
    }
  }
  return faults;
}

thread_mode::thread_mode(thread_use use, stage_turns turns)
    : use_(use), before_(threads_started()) {
  use_threads(use);
  set_stage_turns(turns);
}

thread_mode::~thread_mode() {
  use_threads(thread_use::large_files);
  set_stage_turns(stage_turns::as_they_come);
}

std::size_t thread_mode::started() const {
  return threads_started() - before_;
}

bool thread_mode::ran_as_said() const {
  switch (use_) {
    case thread_use::none:
      return started() == 0;
    case thread_use::every_file:
      return started() > 0 || left_out("reading_threads");
    case thread_use::large_files:
      return true;
  }
  return false;
}

load_seen::load_seen(machine_load load) : path_(folder_.file("loadavg")) {
  const long online = std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L);
  const long runnable = load == machine_load::idle ? 1 : online + 1;
  write_file(path_, "0.50 0.50 0.50 " + std::to_string(runnable) + "/300 12345\n");
  read_load_from(path_.c_str());
}

load_seen::~load_seen() {
  read_load_from(nullptr);
}

processors_pinned::processors_pinned(int count) {
  CPU_ZERO(&before_);
  if (::sched_getaffinity(0, sizeof before_, &before_) != 0 || CPU_COUNT(&before_) < count) {
    return;
  }
  cpu_set_t first;
  CPU_ZERO(&first);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &before_)) {
      CPU_SET(cpu, &first);
      ++taken;
    }
  }
  pinned_ = ::sched_setaffinity(0, sizeof first, &first) == 0;
}

processors_pinned::~processors_pinned() {
  if (pinned_) {
    ::sched_setaffinity(0, sizeof before_, &before_);
  }
}

bool left_out(std::string_view path) {
  static constexpr std::string_view left[] = {
#ifdef ASSOCIATIONS_WITHOUT_READING_THREADS
      "reading_threads",
#endif
#ifdef ASSOCIATIONS_WITHOUT_CHUNK_HELPERS
      "chunk_helpers",
#endif
#ifdef ASSOCIATIONS_WITHOUT_DISPLAY_HELPERS
      "display_helpers",
#endif
#ifdef ASSOCIATIONS_WITHOUT_PAGE_HELPER
      "page_helper",
#endif
#ifdef ASSOCIATIONS_WITHOUT_CLOSING_HELPER
      "closing_helper",
#endif
#ifdef ASSOCIATIONS_WITHOUT_IN_BLOCK_READ
      "in_block_read",
#endif
#ifdef ASSOCIATIONS_WITHOUT_WRITE_FORM_LINES
      "write_form_lines",
#endif
#ifdef ASSOCIATIONS_WITHOUT_VERBATIM_COPY
      "verbatim_copy",
#endif
#ifdef ASSOCIATIONS_WITHOUT_WRITER_DATE
      "writer_date",
#endif
#ifdef ASSOCIATIONS_WITHOUT_WRITER_FIELDS
      "writer_fields",
#endif
#ifdef ASSOCIATIONS_WITHOUT_RECORD_PIECES
      "record_pieces",
#endif
      ""};
  return !path.empty() && std::find(std::begin(left), std::end(left), path) != std::end(left);
}

const char* mode_name(thread_use use) {
  switch (use) {
    case thread_use::none:
      return "one thread";
    case thread_use::large_files:
      return "threads for large files";
    case thread_use::every_file:
      return "a thread for every file";
  }
  return "?";
}

void* counting_source::take(void* self, std::size_t bytes, std::size_t alignment) noexcept {
  auto& counts = *static_cast<counting_source*>(self);
  if (counts.exhausted || ++counts.requests_ == counts.fail_at) {
    return nullptr;
  }
  void* const block = heap_blocks().take(heap_blocks().context, bytes, alignment);
  if (block != nullptr) {
    ++counts.live;
    ++counts.allocated;
    counts.largest = bytes > counts.largest ? bytes : counts.largest;
  }
  return block;
}

void counting_source::give_back(void* self, void* block, std::size_t bytes,
                                std::size_t alignment) noexcept {
  --static_cast<counting_source*>(self)->live;
  heap_blocks().give_back(heap_blocks().context, block, bytes, alignment);
}

recorded_writes::recorded_writes(std::size_t fail_after) : fail_after_(fail_after) {
  cookie_io_functions_t functions{};
  functions.write = &recorded_writes::write;
  file_ = ::fopencookie(this, "w", functions);
  if (file_ == nullptr) {
    throw std::runtime_error("fopencookie failed");
  }
}

recorded_writes::~recorded_writes() {
  std::fclose(file_);
}

std::string recorded_writes::bytes() const {
  std::string all;
  for (const std::string& each : writes_) {
    all += each;
  }
  return all;
}

ssize_t recorded_writes::write(void* cookie, const char* data, std::size_t size) {
  auto& self = *static_cast<recorded_writes*>(cookie);
  if (self.written_ >= self.fail_after_) {
    errno = ENOSPC;
    return -1;
  }
  const std::size_t taken = std::min(size, self.fail_after_ - self.written_);
  self.writes_.emplace_back(data, taken);
  self.written_ += taken;
  return static_cast<ssize_t>(taken);
}

}  // namespace test_support
