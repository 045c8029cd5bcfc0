/*
 * Carries out each operating system service twice, with Win32 calls on Windows and POSIX calls
 * elsewhere, chosen by the preprocessor. Constructors report trouble as googletest failures
 * instead of throwing it, and leave a member in a state that tells the destructor whether there is
 * anything to undo. Running a program builds on the rest: run_program makes a scratch_directory,
 * sends the output to files there and reads them back before the directory goes, while
 * run_program_into_one_pipe reads a pipe until its end. On Windows both go through start_program
 * and exit_code_of, on POSIX systems through a quoted shell command.
 */
#include "platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zent_tests {

namespace fs = std::filesystem;

namespace {

// Joins two random numbers in hexadecimal. That makes a clash of names unlikely but not
// impossible, so the scratch_directory constructor still tries again.
std::string random_suffix() {
  static std::random_device source;
  std::ostringstream suffix;
  suffix << std::hex << source() << source();
  return suffix.str();
}

// Reads in binary mode, so CR LF pairs arrive unchanged. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
std::string last_error_text(const char* call) {
  return std::string(call) + " failed with error " + std::to_string(::GetLastError());
}

// The program's text with each CR LF, the line end that text mode writes,
// as '\n'.
std::string with_lf_line_ends(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc". Testing for the last
    // position first keeps a CR at the end and avoids looking past it.
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') {
      result += text[i];
    }
  }
  return result;
}

HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable, without which the started program could not use it as a
  // standard stream.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts program with the given standard handles, which it inherits, and
// returns the process, or nullptr when it cannot be started.
HANDLE start_program(const std::string& program, HANDLE input, HANDLE output, HANDLE error) {
  // With no separate application name given, CreateProcess takes the program from the command
  // line, and the quotes keep a path with spaces in one piece.
  std::string command = "\"" + program + "\"";
  // CreateProcess takes the command line through a non-const pointer, so it gets a terminated copy
  // of its own.
  std::vector<char> command_line(command.begin(), command.end());
  command_line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    ADD_FAILURE() << "cannot run " << program << ": " << last_error_text("CreateProcess");
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the process to end, closes it and returns its exit code.
DWORD exit_code_of(HANDLE process) {
  ::WaitForSingleObject(process, INFINITE);
  // The handle is closed below, so a process may be passed here only once.
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return code;
}
#else
// Wraps `text` in single quotes for the shell.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// scratch_directory

scratch_directory::scratch_directory(const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::path(testing::TempDir()) / (prefix + random_suffix());
    std::error_code error;
    // When a directory of that name already exists, create_directory returns false without an
    // error and the loop tries another name. A real error, such as a missing parent, would come
    // back with each name, so it ends the attempts.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) {
      ADD_FAILURE() << "cannot make the directory " << candidate << ": " << error.message();
      return;
    }
  }
  ADD_FAILURE() << "every name tried for a directory under " << testing::TempDir() << " was taken";
}

scratch_directory::~scratch_directory() {
  if (!path_.empty()) {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

std::string scratch_directory::path_of(const std::string& name) const {
  return (path_ / name).string();
}

// ---------------------------------------------------------------------------
// Descriptors and file sizes

int next_free_descriptor() {
#ifdef _WIN32
  const int probe = ::_open(null_device_name(), _O_RDONLY);
  ::_close(probe);
#else
  const int probe = ::open(null_device_name(), O_RDONLY | O_CLOEXEC);
  ::close(probe);
#endif
  // The number is free again by now, so calls with no descriptor opened or closed between them
  // agree. It is -1 if the device could not be opened.
  return probe;
}

const char* null_device_name() {
#ifdef _WIN32
  return "NUL";
#else
  return "/dev/null";
#endif
}

bool make_sparse_file(const std::string& path, std::int64_t size) {
#ifdef _WIN32
  // The file is marked sparse before it grows, so that NTFS allocates
  // nothing for the bytes never written; other file systems refuse the mark
  // and the file is simply extended.
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  // DeviceIoControl needs somewhere to store this count when it is given no OVERLAPPED, although
  // nothing reads it here.
  DWORD returned = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  // SetEndOfFile puts the end at the file pointer, so the pointer has to move first; this shortens
  // a longer file as well as extending a shorter one.
  const bool extended = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  if (!extended) {
    return false;
  }
#else
  // The C++ library truncates with its own 64-bit file interface, so the
  // caller's _FILE_OFFSET_BITS does not limit the size.
  std::ofstream(path, std::ios::binary | std::ios::app).close();
  // resize_file needs an existing file. Opening in append mode creates a missing one and, unlike
  // plain output mode, does not empty one that is there.
  std::error_code error;
  fs::resize_file(path, static_cast<std::uintmax_t>(size), error);
  if (error) {
    return false;
  }
#endif
  std::error_code error_of_size;
  // On failure file_size returns the largest uintmax_t, which a size of -1 would equal after the
  // cast, so the error is tested too.
  return fs::file_size(path, error_of_size) == static_cast<std::uintmax_t>(size) && !error_of_size;
}

// ---------------------------------------------------------------------------
// read_denial

read_denial::read_denial(const std::string& path) {
#ifdef _WIN32
  // The share mode of 0 makes other attempts to open the file fail until this handle is closed.
  handle_ = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    // CreateFile reports failure with a value other than null; storing null leaves the destructor
    // a single test.
    handle_ = nullptr;
    ineffective_because_ = last_error_text("CreateFile");
    ADD_FAILURE() << "cannot hold " << path << " open: " << ineffective_because_;
  }
#else
  path_ = path;
  // Running as root is not a test failure: the reason is only recorded, so that a test can ask
  // ineffective_because() and skip what depends on the denial.
  if (::geteuid() == 0) {
    ineffective_because_ = "root can read a file of mode 000";
  } else if (::chmod(path.c_str(), 0) != 0) {
    ineffective_because_ = std::string("chmod failed: ") + std::strerror(errno);
    ADD_FAILURE() << "cannot take the permissions of " << path << ": " << ineffective_because_;
  }
#endif
}

read_denial::~read_denial() {
#ifdef _WIN32
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
  }
#else
  // An empty reason means that the constructor did take the permissions away. The file gets owner
  // read and write, not a remembered mode.
  if (ineffective_because_.empty()) {
    ::chmod(path_.c_str(), S_IRUSR | S_IWUSR);
  }
#endif
}

// ---------------------------------------------------------------------------
// named_pipe

named_pipe::named_pipe(const scratch_directory& directory, const std::string& name) {
#ifdef _WIN32
  static_cast<void>(directory);
  // Pipe names are shared across the system rather than kept in a directory, so the random suffix
  // separates pipes made with the same name.
  path_ = "\\\\.\\pipe\\zent_" + name + "_" + random_suffix();
  // The server only writes, as a FIFO's writer would, and a reader waits
  // for data as on a FIFO.
  server_ = ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               4096, 4096, 0, nullptr);
  if (server_ == INVALID_HANDLE_VALUE) {
    server_ = nullptr;
    ADD_FAILURE() << "cannot make the pipe " << path_ << ": " << last_error_text("CreateNamedPipe");
  }
#else
  path_ = directory.path_of(name);
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the FIFO " << path_ << ": " << std::strerror(errno);
  }
#endif
}

named_pipe::~named_pipe() {
#ifdef _WIN32
  if (server_ != nullptr) {
    ::CloseHandle(server_);
  }
#else
  ::unlink(path_.c_str());
#endif
}

void named_pipe::release_readers() const {
#ifdef _WIN32
  ::DisconnectNamedPipe(server_);
#else
  // Without O_NONBLOCK this open would itself wait for a reader. With it, the open fails at once
  // when there is no reader, and then there is nobody to release.
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) {
    ::close(writer);
  }
#endif
}

// ---------------------------------------------------------------------------
// Symbolic links

std::int64_t available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string name;
    std::int64_t kibibytes = 0;
    // The name is read up to white space and so includes its colon, and the unit after the number
    // is left unread. A line "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152.
    if (fields >> name >> kibibytes && name == "MemAvailable:") {
      return kibibytes * 1024;
    }
  }
  return -1;
}

std::string make_symbolic_link(const std::string& target, const std::string& link) {
#ifdef _WIN32
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
  // Windows has separate kinds of link for files and directories, so the target is looked at
  // first; one that does not exist gets a file link.
  const DWORD kind = fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // Windows before developer mode rejects the unprivileged flag itself.
  if (!::CreateSymbolicLinkA(link.c_str(), target.c_str(),
                             kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !::CreateSymbolicLinkA(link.c_str(), target.c_str(), kind)) {
    return "this account may not make symbolic links: " + last_error_text("CreateSymbolicLink");
  }
  // GetFileAttributes describes the link itself, not its target, so a real link shows the reparse
  // point attribute.
  const DWORD attributes = ::GetFileAttributesA(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return "the system reported a symbolic link made, yet there is none (as wine 8 does)";
  }
  return {};
#else
  // symlink does not look at the target, so a link to something missing also counts as made.
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return std::string("symbolic links cannot be made here: ") + std::strerror(errno);
  }
  return {};
#endif
}

// ---------------------------------------------------------------------------
// Running programs

program_run run_program(const std::string& program) {
  program_run run;
  // Removed on return with both output files, which is why they are read into run before that.
  const scratch_directory directory("zent_program_run_");
  const std::string out_path = directory.path_of("stdout");
  const std::string err_path = directory.path_of("stderr");
#ifdef _WIN32
  const HANDLE input = inheritable_file(null_device_name(), GENERIC_READ, OPEN_EXISTING);
  const HANDLE output = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE error = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE process = start_program(program, input, output, error);
  // The program has inherited its own copies by now, so these can be closed whether or not it
  // started.
  for (const HANDLE handle : {input, output, error}) {
    ::CloseHandle(handle);
  }
  // If the program did not start, run keeps its defaults: not started, not exited and exit code
  // -1.
  if (process != nullptr) {
    const DWORD code = exit_code_of(process);
    run.started = true;
    run.exited = true;
    run.exit_code = static_cast<int>(code);
    run.status = "exit code " + std::to_string(code);
  }
  // exit_code_of has waited for the program, so what it wrote is complete here.
  run.out = with_lf_line_ends(file_bytes(out_path));
  run.err = with_lf_line_ends(file_bytes(err_path));
#else
  const std::string command = shell_quoted(program) + " </dev/null >" + shell_quoted(out_path) +
                              " 2>" + shell_quoted(err_path);
  const int status = std::system(command.c_str());
  // Only a failure of system itself counts as not started. A program that the shell cannot find
  // gives started and exited as true, with the shell's exit code 127.
  run.started = status != -1;
  run.exited = run.started && WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  run.status = "raw status " + std::to_string(status);
  run.out = file_bytes(out_path);
  run.err = file_bytes(err_path);
#endif
  return run;
}

std::string run_program_into_one_pipe(const std::string& program) {
  std::string both;
  char chunk[4096];
#ifdef _WIN32
  // Both ends start out inheritable because the program needs the writer; the reader is then
  // excluded, so that only this process holds it.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!::CreatePipe(&reader, &writer, &inherited, 0)) {
    ADD_FAILURE() << "cannot make a pipe: " << last_error_text("CreatePipe");
    return {};
  }
  ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  const HANDLE input = inheritable_file(null_device_name(), GENERIC_READ, OPEN_EXISTING);
  // One handle serves as both standard output and error, so the text arrives in the order in which
  // it was written.
  const HANDLE process = start_program(program, input, writer, writer);
  // The pipe ends when the program and every process it started, which
  // inherited the writer, have closed it.
  ::CloseHandle(input);
  ::CloseHandle(writer);
  DWORD count = 0;
  // Reading comes before waiting for the exit: a program that fills the pipe blocks until someone
  // reads, so waiting first could hang. ReadFile fails once the last writer is closed, which ends
  // the loop.
  while (process != nullptr && ::ReadFile(reader, chunk, sizeof chunk, &count, nullptr) &&
         count > 0) {
    both.append(chunk, count);
  }
  ::CloseHandle(reader);
  if (process != nullptr) {
    // Called for its waiting and closing; the exit code is not needed.
    exit_code_of(process);
  }
  return with_lf_line_ends(both);
#else
  // popen makes the shell's standard output the pipe, and 2>&1 sends standard error to the same
  // place.
  const std::string command = shell_quoted(program) + " </dev/null 2>&1";
  std::FILE* const pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  // fread returns 0 only at the end or on an error, so a short chunk does not stop the loop.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    both.append(chunk, n);
  }
  ::pclose(pipe);
  return both;
#endif
}

}  // namespace zent_tests
