#ifndef ZENT_ZENT_MISC_HPP
#define ZENT_ZENT_MISC_HPP

/// \file
/// Small free utilities beside the containers: a power-of-two test, a file
/// size query, reading a whole file into a new buffer, and raising an error
/// that carries a message. Every function is inline so that the header can be
/// included from any number of translation units of one program
/// (constexpr functions are implicitly inline).
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).

#include "detail/config.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace zent {

/// The message of the latest call of err, zero-terminated. Bytes after the
/// terminator keep whatever earlier, longer messages left there. Shared by
/// every caller, so err must not run in two threads at once.
inline char sErrMsgBuf[256];

/// \cond ZENT_INTERNAL
namespace detail {

// err keeps one byte for the terminator and one spare at the end of the buffer.
inline constexpr std::size_t err_message_max_length = sizeof(sErrMsgBuf) - 2;

// A name that holds a zero byte names no file: the system would see only the
// part before the zero, which names another.
inline bool names_no_file(const std::string& name) { return name.find('\0') != std::string::npos; }

#ifdef _WIN32
using file_status = struct ::_stat64;

inline int status_by_name(const char* name, file_status& status) {
  return ::_stat64(name, &status);
}

inline int status_by_descriptor(int descriptor, file_status& status) {
  return ::_fstat64(descriptor, &status);
}

inline bool is_regular_file(const file_status& status) {
  return (status.st_mode & _S_IFMT) == _S_IFREG;
}
#else
#if defined(__GLIBC__) && defined(_LARGEFILE64_SOURCE)
// glibc's 64-bit interface, whatever _FILE_OFFSET_BITS the program chose: on
// a 32-bit system the plain stat fails with EOVERFLOW for a file over 2 GiB,
// which must read as too large, and for a file whose serial number needs
// more than 32 bits, which must be measured like any other.
using file_status = struct ::stat64;

inline int status_by_name(const char* name, file_status& status) { return ::stat64(name, &status); }

inline int status_by_descriptor(int descriptor, file_status& status) {
  return ::fstat64(descriptor, &status);
}
#else
// The C libraries without a separate 64-bit interface (musl, the BSDs,
// macOS) have a 64-bit off_t throughout.
using file_status = struct ::stat;

inline int status_by_name(const char* name, file_status& status) { return ::stat(name, &status); }

inline int status_by_descriptor(int descriptor, file_status& status) {
  return ::fstat(descriptor, &status);
}
#endif

inline bool is_regular_file(const file_status& status) { return S_ISREG(status.st_mode); }
#endif

inline bool query_file_status(const std::string& name, file_status& status) {
  return !names_no_file(name) && status_by_name(name.c_str(), status) == 0;
}

// The status of the file called name, whose size must fit in an int.
// Errors: those of file_size.
inline file_status status_with_size(const std::string& name) {
  file_status status{};
  if (!query_file_status(name, status)) {
    std::cerr << "Can not get file size" << std::endl;
    throw std::runtime_error("file size failure");
  }
  if (status.st_size > INT_MAX) {
    throw std::runtime_error("file too large");
  }
  return status;
}

struct file_closer {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

struct buffer_freer {
  void operator()(char* buffer) const noexcept { std::free(buffer); }
};

using file_handle = std::unique_ptr<std::FILE, file_closer>;
using buffer_handle = std::unique_ptr<char, buffer_freer>;

}  // namespace detail
/// \endcond

/// Whether the magnitude of n is a power of two, zero counting as one and
/// INT_MIN as 2^31. Complexity: at most 32 steps. Never throws.
constexpr bool is_power_of_two(int n) noexcept {
  if (n == 0) {
    return true;
  }
  // Negating in unsigned arithmetic keeps INT_MIN well defined.
  auto magnitude = static_cast<unsigned int>(n);
  if (n < 0) {
    magnitude = 0u - magnitude;
  }
  while ((magnitude & 1u) == 0u) {
    magnitude >>= 1;
  }
  return magnitude == 1u;
}

/// The size in bytes of the file called name, as the file system holds it
/// (on Windows, before any text-mode translation). Changes no state.
/// Errors: when the file's status cannot be read, as when the file is missing,
/// the name holds a zero byte or, on Windows, the name is of a device such as
/// NUL or of a pipe, writes "Can not get file size" and a line end to
/// std::cerr and throws std::runtime_error("file size failure"); when the size
/// does not fit in an int, as for every file over 2 GiB, in a 32-bit program
/// too whatever its _FILE_OFFSET_BITS, throws std::runtime_error("file too
/// large") and writes nothing.
inline int file_size(const std::string& name) {
  return static_cast<int>(detail::status_with_size(name).st_size);
}

/// Throws std::runtime_error carrying message, after copying it to sErrMsgBuf.
/// The message is cut to its first 254 characters and followed there by a zero
/// byte; the thrown text is the zero-terminated text in sErrMsgBuf, so it also
/// ends before an embedded zero.
/// Precondition: no other thread is calling err.
/// Errors: always throws std::runtime_error (std::bad_alloc if its text cannot
/// be made); sErrMsgBuf is overwritten either way.
[[noreturn]] inline void err(const std::string& message) {
  const std::size_t length = std::min(message.size(), detail::err_message_max_length);
  message.copy(sErrMsgBuf, length);
  sErrMsgBuf[length] = '\0';
  throw std::runtime_error(std::string(sErrMsgBuf));
}

/// \cond ZENT_INTERNAL
namespace detail {

#ifdef _WIN32
// Whether the open descriptor is a regular file of the size and modification
// time that `measured` holds: the system gives a status no file identity to
// compare (its st_ino is always 0), so these stand in for one.
inline bool is_measured_file(int descriptor, const file_status& measured) {
  file_status opened{};
  return status_by_descriptor(descriptor, opened) == 0 && is_regular_file(opened) &&
         opened.st_size == measured.st_size && opened.st_mtime == measured.st_mtime;
}

// Opens the file called name for reading in text mode if it is still a
// regular file of the size and modification time that `measured` holds: the
// name may have been given to another file since.
// Precondition: none.
// Errors: throws std::runtime_error("failed to open file") through err, with
// nothing left open.
inline file_handle open_measured_file(const std::string& name, const file_status& measured) {
  file_handle file(std::fopen(name.c_str(), "rt"));
  if (!file || !is_measured_file(::_fileno(file.get()), measured)) {
    err("failed to open file");
  }
  return file;
}
#else
// Whether the open descriptor is the regular file that `measured` describes.
inline bool is_measured_file(int descriptor, const file_status& measured) {
  file_status opened{};
  return status_by_descriptor(descriptor, opened) == 0 && is_regular_file(opened) &&
         opened.st_dev == measured.st_dev && opened.st_ino == measured.st_ino;
}

// Opens the file called name for reading if it is still the regular file
// whose status `measured` holds: the name may have been pointed at another
// file, a FIFO, a device or a directory since. The open never waits, as it
// would for a FIFO without a writer.
// Precondition: none.
// Errors: throws std::runtime_error("failed to open file") through err, with
// nothing left open.
inline file_handle open_measured_file(const std::string& name, const file_status& measured) {
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    err("failed to open file");
  }
  std::FILE* const file =
      is_measured_file(descriptor, measured) ? ::fdopen(descriptor, "r") : nullptr;
  if (file == nullptr) {
    ::close(descriptor);
    err("failed to open file");
  }
  return file_handle(file);
}
#endif

// Reads up to size bytes of file into a new zero-filled calloc buffer of
// size + 1 bytes; a short read, as text mode gives for a file with CR LF
// line ends or a byte 0x1A, leaves the bytes after those read zero. The
// caller frees it with free.
// Precondition: size > 0; file is open for reading. The file is not closed.
// Errors: throws std::runtime_error through err with "failed to allocate
// buffer", "failed to read data from file" when nothing is read (in text
// mode, also when the file starts with 0x1A), or "read error part-way
// through file" when a read error follows some data; the buffer is freed
// before any exception leaves.
inline char* read_contents(std::FILE* file, int size) {
  const auto byte_count = static_cast<std::size_t>(size);
  buffer_handle buffer(static_cast<char*>(std::calloc(byte_count + 1, 1)));
  if (!buffer) {
    err("failed to allocate buffer");
  }
  if (std::fread(buffer.get(), 1, byte_count, file) == 0) {
    err("failed to read data from file");
  }
  if (std::ferror(file) != 0) {
    err("read error part-way through file");
  }
  return buffer.release();
}

}  // namespace detail
/// \endcond

/// Reads the regular file called name into a new calloc buffer of its size + 1
/// bytes: what was read, then zero bytes to the end, at least one. The caller
/// owns the result and frees it with free. Reads nothing but the file whose
/// size it took, and never blocks.
///
/// On POSIX systems every byte comes back as it is in the file. On Windows
/// the file is read in text mode, as the C runtime reads text: each CR LF
/// becomes one LF (a CR before anything else stays), and a byte 0x1A
/// (Ctrl-Z) ends the text, so nothing from it on is read. A file with CR LF
/// line ends comes back shorter than its size, one with a 0x1A cut at the
/// first of them, and one whose first byte is 0x1A, being no text at all,
/// fails with "failed to read data from file". The system gives a status no
/// file identity there, so the file whose size it took is one that is still
/// regular, of that size and of that modification time, when opened.
///
/// Precondition: no other thread is calling err.
/// Errors: throws std::runtime_error, checking in this order: the size (the
/// failures of file_size pass through; an empty file, or a name of anything
/// but a regular file, gives "failed to compute file size"), opening ("failed
/// to open file", also when the name no longer leads to the file measured),
/// the buffer ("failed to allocate buffer") and the read ("failed to read data
/// from file", "read error part-way through file"). Nothing stays open or
/// allocated after a failure.
inline char* alloc_from_file(const std::string& name) {
  const detail::file_status status = detail::status_with_size(name);
  if (!detail::is_regular_file(status) || status.st_size <= 0) {
    err("failed to compute file size");
  }
  const detail::file_handle file = detail::open_measured_file(name, status);
  return detail::read_contents(file.get(), static_cast<int>(status.st_size));
}

}  // namespace zent

#endif  // ZENT_ZENT_MISC_HPP
