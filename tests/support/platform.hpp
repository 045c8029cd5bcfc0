// What the tests need from the operating system, made one way on POSIX
// systems and another on Windows: a directory of their own, the lowest free
// descriptor, files that are large without taking space, files that cannot
// be read, pipes and links in the file name space, and programs run with
// their output captured.
#ifndef ZENT_TESTS_SUPPORT_PLATFORM_HPP
#define ZENT_TESTS_SUPPORT_PLATFORM_HPP

#include <cstdint>
#include <filesystem>
#include <string>

namespace zent_tests {

// A new, empty directory under testing::TempDir(), named after `prefix`,
// removed with everything in it when the object goes. A directory that
// cannot be made is a test failure, and leaves path() empty.
class scratch_directory {
 public:
  explicit scratch_directory(const std::string& prefix);
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  scratch_directory(scratch_directory&&) = delete;
  scratch_directory& operator=(scratch_directory&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string path_of(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The descriptor that the C library's next open would return: the lowest
// free one, so that a descriptor left open by the code under test moves it.
int next_free_descriptor();

// The name of the null device: /dev/null, or NUL on Windows.
const char* null_device_name();

// Makes the file called path, which may exist, exactly `size` bytes long
// without writing them: on a file system that allows it the file takes no
// space. Works whatever _FILE_OFFSET_BITS the caller was built with. Returns
// whether the file now has that size.
bool make_sparse_file(const std::string& path, std::int64_t size);

// Keeps the file called path from being opened for reading while it lives:
// on POSIX systems by taking away its permissions, which root ignores; on
// Windows by holding it open with no sharing allowed.
class read_denial {
 public:
  explicit read_denial(const std::string& path);
  ~read_denial();
  read_denial(const read_denial&) = delete;
  read_denial& operator=(const read_denial&) = delete;
  read_denial(read_denial&&) = delete;
  read_denial& operator=(read_denial&&) = delete;

  // Why the file can still be read, or empty when it cannot.
  const std::string& ineffective_because() const { return ineffective_because_; }

 private:
  std::string ineffective_because_;
#ifdef _WIN32
  void* handle_ = nullptr;  // the handle that allows no sharing
#else
  std::string path_;  // whose permissions come back at the end
#endif
};

// A pipe with a name among the files: a FIFO called `name` in `directory`
// on POSIX systems; on Windows, where pipe names live under \\.\pipe\, a
// named pipe of a name of its own. A pipe that cannot be made is a test
// failure.
class named_pipe {
 public:
  named_pipe(const scratch_directory& directory, const std::string& name);
  ~named_pipe();
  named_pipe(const named_pipe&) = delete;
  named_pipe& operator=(const named_pipe&) = delete;
  named_pipe(named_pipe&&) = delete;
  named_pipe& operator=(named_pipe&&) = delete;

  const std::string& path() const { return path_; }
  // Lets a reader that waits in opening or reading the pipe go on: the FIFO
  // gets a writer that leaves at once, the named pipe drops its client.
  void release_readers() const;

 private:
  std::string path_;
#ifdef _WIN32
  void* server_ = nullptr;  // the server end of the pipe
#endif
};

// Makes a symbolic link called link that leads to target, a file or a
// directory. Returns why it could not, or empty when the link exists: on
// Windows, where only a privileged or developer-mode account may make one
// and wine 8 reports success without making any, the link is looked for
// after it is made.
std::string make_symbolic_link(const std::string& target, const std::string& link);

// The bytes of memory that the system could give a program now without
// swapping (MemAvailable in /proc/meminfo), or -1 where it does not say.
std::int64_t available_memory_bytes();

// How a program run ended and what it wrote, with its line ends as '\n'
// whatever the platform's text mode made of them.
struct program_run {
  bool started = false;  // false when the program could not be run at all
  bool exited = false;   // ended through exit or a return from main
  int exit_code = -1;    // meaningful when exited
  std::string status;    // how it ended, in words, for messages
  std::string out;
  std::string err;
};

// Runs `program` with no arguments, the null device as its input, and its
// standard output and error in separate files; on POSIX systems through the
// shell, on Windows directly.
program_run run_program(const std::string& program);

// Runs `program` the same way but with both of its streams in one pipe, and
// returns what came through the pipe.
std::string run_program_into_one_pipe(const std::string& program);

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_PLATFORM_HPP
