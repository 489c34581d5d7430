#include "test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "association/text_stream.hpp"

namespace test_support {

scratch_folder::scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "associations-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

scratch_folder::~scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::FILE* file_holding(std::string_view bytes) {
  std::FILE* file = std::tmpfile();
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
  return 1000 + WTERMSIG(wait_status);
}

// Forks; the child sends its standard output to `output_path` and runs `child`,
// which must not return. Gives the child's status.
int fork_and_wait(const std::string& output_path, const std::function<void()>& child) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
      ::_exit(120);
    }
    ::close(fd);
    child();
    ::_exit(121);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  return status_of(wait_status);
}

}  // namespace

child_result run_in_child(const std::function<void()>& body) {
  scratch_folder folder;
  const std::string output = folder.file("stdout");
  const int status = fork_and_wait(output, [&] {
    body();
    // A normal exit, so that what the process keeps for exit (coverage
    // profiles, say) is written too.
    std::exit(0);
  });
  return {status, read_file(output)};
}

child_result run_program(const std::filesystem::path& folder, const program_options& options) {
  scratch_folder capture;
  const std::string output =
      options.output_path.empty() ? capture.file("stdout") : options.output_path;
  const int status = fork_and_wait(output, [&] {
    if (::chdir(folder.c_str()) != 0) {
      ::_exit(122);
    }
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    std::string program = ASSOCIATIONS_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> arguments = options.arguments;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (const std::string& entry : options.environment) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(123);
  });
  return {status, options.output_path.empty() ? read_file(output) : std::string()};
}

association make_association(std::string_view name, int day, int month, int year) {
  association a{};
  std::memset(a.name, ' ', association_name_length);
  std::memcpy(a.name, name.data(), name.size() < 10 ? name.size() : 10);
  a.name[association_name_length] = '\0';
  a.date = {day, month, year};
  return a;
}

std::string test_name(std::string_view what) {
  std::string name;
  for (char c : what) {
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return name;
}

}  // namespace test_support
