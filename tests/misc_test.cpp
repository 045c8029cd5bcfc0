#include <zent/zent_misc.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

std::string err_text(const std::string& message) {
  return runtime_error_text([&] { zent::err(message); });
}

std::string buffer_bytes(std::size_t count) { return std::string(zent::sErrMsgBuf, count); }

// Windows reads the file as text; elsewhere every byte comes back as it is.
#ifdef _WIN32
constexpr bool reads_in_text_mode = true;
#else
constexpr bool reads_in_text_mode = false;
#endif

// ---------------------------------------------------------------------------
// is_power_of_two

struct power_of_two_case {
  int value;
  bool expected;
};

// Constant evaluation rejects signed overflow, so a magnitude computed by
// negating INT_MIN as an int fails to compile here.
static_assert(zent::is_power_of_two(INT_MIN), "INT_MIN has the magnitude 2^31");

TEST(IsPowerOfTwo, JudgesTheMagnitudeOfEveryValue) {
  const power_of_two_case cases[] = {
      {0, true},
      {1, true},
      {-1, true},
      {2, true},
      {64, true},
      {-1024, true},
      {1 << 30, true},
      {-(1 << 30), true},
      {INT_MIN, true},
      {INT_MAX, false},
      {INT_MIN + 1, false},
      {3, false},
      {6, false},
      {-6, false},
      {(1 << 30) + 1, false},
  };
  for (const power_of_two_case& test_case : cases)
    EXPECT_EQ(zent::is_power_of_two(test_case.value), test_case.expected)
        << "value " << test_case.value;
}

// ---------------------------------------------------------------------------
// err

// A message of length characters, each different from its neighbours.
std::string numbered_message(std::size_t length) {
  std::string message;
  for (std::size_t i = 0; i < length; ++i) message += static_cast<char>('a' + i % 26);
  return message;
}

TEST(Err, ThrowsTheMessageCutTo254Characters) {
  for (const std::size_t length : {0u, 1u, 3u, 253u, 254u, 255u, 300u}) {
    const std::string message = numbered_message(length);
    const std::string expected = message.substr(0, 254);
    EXPECT_EQ(err_text(message), expected) << "length " << length;
    EXPECT_EQ(buffer_bytes(expected.size() + 1), expected + '\0') << "length " << length;
  }
}

TEST(Err, ShorterMessageKeepsTheTailOfAnEarlierOne) {
  err_text("abcdefgh");
  EXPECT_EQ(err_text("xyz"), "xyz");
  EXPECT_EQ(buffer_bytes(9), std::string("xyz\0efgh\0", 9));

  EXPECT_EQ(err_text(""), "");
  EXPECT_EQ(buffer_bytes(9), std::string("\0yz\0efgh\0", 9));
}

TEST(Err, EmbeddedZeroEndsTheThrownText) {
  err_text("zzzzzzzz");
  EXPECT_EQ(err_text(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(buffer_bytes(8), std::string("ab\0cd\0zz", 8));
}

// ---------------------------------------------------------------------------
// file_size and alloc_from_file on real files

class FileTest : public testing::Test {
 protected:
  std::string path_of(const std::string& name) const { return directory_.path_of(name); }

  std::string write_file(const std::string& name, const std::string& contents) const {
    const std::string path = path_of(name);
    std::ofstream file(path, std::ios::binary);
    file << contents;
    EXPECT_TRUE(file.good()) << "cannot write " << path;
    return path;
  }

  // A file of size bytes that takes no space on disk; empty when the file
  // system cannot make it.
  std::string make_sparse_file(const std::string& name, std::int64_t size) const {
    const std::string path = path_of(name);
    return zent_tests::make_sparse_file(path, size) ? path : std::string();
  }

  // Checks that alloc_from_file(path) throws expected_error, writes
  // expected_stderr and leaves no descriptor open.
  static void expect_alloc_failure(const std::string& path, const std::string& expected_error,
                                   const std::string& expected_stderr) {
    const int descriptor = next_free_descriptor();
    std::string error;
    const std::string written = stderr_of(
        [&] { error = runtime_error_text([&] { std::free(zent::alloc_from_file(path)); }); });
    EXPECT_EQ(error, expected_error);
    EXPECT_EQ(written, expected_stderr);
    EXPECT_EQ(next_free_descriptor(), descriptor) << "a descriptor was left open";
  }

  // The file's size + 1 bytes that alloc_from_file returns for it.
  static std::string allocated_bytes(const std::string& path, std::size_t size) {
    char* const buffer = zent::alloc_from_file(path);
    EXPECT_NE(buffer, nullptr);
    std::string bytes = buffer == nullptr ? std::string() : std::string(buffer, size + 1);
    std::free(buffer);
    return bytes;
  }

  scratch_directory directory_{"zent_misc_"};
};

// Sizes that an int cannot hold: one past INT_MAX, 2 GiB + 1, and 4 GiB + 1,
// which cut to 32 bits would read as 1.
const std::int64_t sizes_too_large_for_an_int[] = {
    std::int64_t{INT_MAX} + 1,
    (std::int64_t{1} << 31) + 1,
    (std::int64_t{1} << 32) + 1,
};

TEST_F(FileTest, FileSizeCountsEveryByte) {
  EXPECT_EQ(zent::file_size(write_file("empty", "")), 0);
  EXPECT_EQ(zent::file_size(write_file("ten", "0123456789")), 10);
  EXPECT_EQ(zent::file_size(write_file("large", std::string(70000, 'q'))), 70000);
}

TEST_F(FileTest, FileSizeOfMissingFileComplainsAndThrows) {
  std::string error;
  EXPECT_EQ(
      stderr_of([&] { error = runtime_error_text([&] { zent::file_size(path_of("missing")); }); }),
      "Can not get file size\n");
  EXPECT_EQ(error, "file size failure");
}

TEST_F(FileTest, FileSizeAcceptsIntMax) {
  const std::string largest = make_sparse_file("largest", INT_MAX);
  if (largest.empty()) GTEST_SKIP() << "the file system cannot hold a sparse file of 2 GiB";
  EXPECT_EQ(zent::file_size(largest), INT_MAX);
}

// Whatever _FILE_OFFSET_BITS this was built with: on a 32-bit system the
// plain stat cannot describe these files at all.
TEST_F(FileTest, FileSizeRejectsEverySizeAnIntCannotHold) {
  for (const std::int64_t size : sizes_too_large_for_an_int) {
    SCOPED_TRACE(size);
    const std::string path = make_sparse_file("too_large", size);
    if (path.empty()) GTEST_SKIP() << "the file system cannot hold a sparse file of " << size;
    std::string error;
    EXPECT_EQ(stderr_of([&] { error = runtime_error_text([&] { zent::file_size(path); }); }), "");
    EXPECT_EQ(error, "file too large");
  }
}

TEST_F(FileTest, AllocFromFileReturnsTheBytesThenAZero) {
  const std::string contents("abc\0def\n12", 10);
  char* const buffer = zent::alloc_from_file(write_file("ten", contents));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, 11), contents + '\0');
  std::free(buffer);
}

TEST_F(FileTest, AllocFromFileOfEmptyFile) {
  expect_alloc_failure(write_file("empty", ""), "failed to compute file size", "");
}

TEST_F(FileTest, AllocFromFileOfMissingFile) {
  expect_alloc_failure(path_of("missing"), "file size failure", "Can not get file size\n");
}

TEST_F(FileTest, AllocFromFileOfDirectory) {
  const std::string directory = path_of("directory");
  std::filesystem::create_directory(directory);
  write_file("directory/entry", "x");
#ifdef _WIN32
  // Windows gives a directory no size, so the empty-file check rejects it
  // as well as the kind check.
  EXPECT_EQ(zent::file_size(directory), 0);
#else
  // The directory has a size, so only the kind check can reject it.
  ASSERT_GT(zent::file_size(directory), 0);
#endif
  expect_alloc_failure(directory, "failed to compute file size", "");
}

TEST_F(FileTest, NameWithAZeroByteNamesNoFile) {
  const std::string path = write_file("a.txt", "the contents of a.txt");
  const std::string zero(1, '\0');
  for (const std::string& name : {path + zero + ".backup", path + zero, zero + path}) {
    SCOPED_TRACE(testing::PrintToString(name));
    testing::internal::CaptureStderr();
    const std::string error = runtime_error_text([&] { zent::file_size(name); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not get file size\n");
    EXPECT_EQ(error, "file size failure");
    expect_alloc_failure(name, "file size failure", "Can not get file size\n");
  }
}

TEST_F(FileTest, AllocFromFileOfUnreadableFile) {
  const std::string path = write_file("unreadable", "secret");
  const read_denial denial(path);
  if (!denial.ineffective_because().empty()) GTEST_SKIP() << denial.ineffective_because();
  expect_alloc_failure(path, "failed to open file", "");
}

TEST_F(FileTest, AllocFromFileRejectsEverySizeAnIntCannotHold) {
  for (const std::int64_t size : sizes_too_large_for_an_int) {
    SCOPED_TRACE(size);
    const std::string path = make_sparse_file("too_large", size);
    if (path.empty()) GTEST_SKIP() << "the file system cannot hold a sparse file of " << size;
    expect_alloc_failure(path, "file too large", "");
  }
}

// ---------------------------------------------------------------------------
// What alloc_from_file makes of a file's bytes: on Windows the text that
// the C runtime's text mode reads, elsewhere the bytes exactly. Either way
// the buffer has the file's size + 1 bytes, zero after what was read.

struct contents_case {
  const char* description;
  std::string bytes;
  std::string text;  // what Windows reads of them
};

TEST_F(FileTest, AllocFromFileReadsTextOnWindowsAndBytesElsewhere) {
  const contents_case cases[] = {
      {"CR LF line ends", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"a CR alone, and one at the end", "one\rtwo\r", "one\rtwo\r"},
      {"a CR before a CR LF", "one\r\r\ntwo", "one\r\ntwo"},
      {"a byte 0x1A inside",
       "ab\x1A"
       "cd\r\n",
       "ab"},
      {"a byte 0x1A after a CR LF",
       "ab\r\n\x1A"
       "cd",
       "ab\n"},
      {"a zero byte", std::string("ab\0\r\ncd", 7), std::string("ab\0\ncd", 6)},
  };
  for (const contents_case& test_case : cases) {
    SCOPED_TRACE(test_case.description);
    const std::string path = write_file("contents", test_case.bytes);
    const std::string read = reads_in_text_mode ? test_case.text : test_case.bytes;
    const std::string expected = read + std::string(test_case.bytes.size() + 1 - read.size(), '\0');
    EXPECT_EQ(allocated_bytes(path, test_case.bytes.size()), expected);
  }
}

// On Windows a byte 0x1A ends the text, so a file that starts with one
// reads as nothing, and that is the read failure.
TEST_F(FileTest, AllocFromFileOfAFileThatStartsWith0x1A) {
  const std::string bytes =
      "\x1A"
      "after\n";
  const std::string path = write_file("starts_with_0x1A", bytes);
  if (reads_in_text_mode) {
    expect_alloc_failure(path, "failed to read data from file", "");
  } else {
    EXPECT_EQ(allocated_bytes(path, bytes.size()), bytes + '\0');
  }
}

// ---------------------------------------------------------------------------
// Reading from a stream that delivers some bytes and then ends or fails

struct scripted_stream {
  std::string data;
  bool fails_after_data;
  std::size_t position = 0;
};

#if defined(__GLIBC__)
constexpr bool scripted_streams_exist = true;

ssize_t scripted_read(void* cookie, char* out, std::size_t size) {
  scripted_stream& stream = *static_cast<scripted_stream*>(cookie);
  if (stream.position == stream.data.size()) {
    if (!stream.fails_after_data) return 0;
    errno = EIO;
    return -1;
  }
  const std::size_t count = std::min(size, stream.data.size() - stream.position);
  std::memcpy(out, stream.data.data() + stream.position, count);
  stream.position += count;
  return static_cast<ssize_t>(count);
}

std::FILE* open_scripted(scripted_stream& stream) {
  cookie_io_functions_t functions{};
  functions.read = scripted_read;
  return ::fopencookie(&stream, "r", functions);
}
#else
constexpr bool scripted_streams_exist = false;

std::FILE* open_scripted(scripted_stream&) { return nullptr; }
#endif

constexpr const char* no_scripted_streams =
    "only glibc's fopencookie makes a stream whose reads a test can script";

struct read_case {
  const char* description;
  std::string data;
  bool fails_after_data;
  const char* expected_error;
};

TEST(ReadContents, ReportsEveryReadError) {
  if (!scripted_streams_exist) GTEST_SKIP() << no_scripted_streams;
  const read_case cases[] = {
      {"error before any byte", "", true, "failed to read data from file"},
      {"end before any byte", "", false, "failed to read data from file"},
      {"error after some bytes", "abcd", true, "read error part-way through file"},
  };
  for (const read_case& test_case : cases) {
    scripted_stream stream{test_case.data, test_case.fails_after_data};
    std::FILE* const file = open_scripted(stream);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(runtime_error_text([&] { std::free(zent::detail::read_contents(file, 10)); }),
              test_case.expected_error)
        << test_case.description;
    std::fclose(file);
  }
}

TEST(ReadContents, AcceptsAShortReadAndLeavesTheRestZero) {
  if (!scripted_streams_exist) GTEST_SKIP() << no_scripted_streams;
  scripted_stream stream{"abcd", false};
  std::FILE* const file = open_scripted(stream);
  ASSERT_NE(file, nullptr);
  char* const buffer = zent::detail::read_contents(file, 10);
  std::fclose(file);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, 11), std::string("abcd\0\0\0\0\0\0\0", 11));
  std::free(buffer);
}

}  // namespace
}  // namespace zent_tests
