// alloc_from_file reads nothing but the regular file whose size it took, and
// never blocks: a name that is, or becomes between the size query and the
// open, a FIFO, a device, a directory or another file is rejected with the
// message of the step that finds it. On Windows a named pipe stands for the
// FIFO and NUL for the device.
#include <zent/zent_misc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

namespace fs = std::filesystem;

const std::string regular_contents = "the regular file\n";
const std::string other_contents = "another regular file, longer than the first\n";

// What alloc_from_file made of name: "read: " and the contents, or the text
// of the error it threw.
std::string outcome_of(const std::string& name) {
  try {
    char* const buffer = zent::alloc_from_file(name);
    std::string contents(buffer);
    std::free(buffer);
    return "read: " + contents;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

class FileKindTest : public testing::Test {
 protected:
  void SetUp() override {
    write(regular_, regular_contents);
    write(other_, other_contents);
    fs::create_directory(subdirectory_);
    write(subdirectory_ + "/entry", "x");
  }

  static void write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
    ASSERT_EQ(fs::file_size(path), contents.size()) << path;
  }

  // Runs work, which may call alloc_from_file on a name that is or becomes
  // the FIFO. Should a call block in the open or the read, the pipe lets its
  // readers go, which wakes it, and the test fails instead of hanging.
  template <class Work>
  auto without_blocking(Work work) const {
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "alloc_from_file blocked on a FIFO";
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        fifo_.release_readers();
      }
    }
    return done.get();
  }

  std::string path(const char* name) const { return directory_.path_of(name); }

  scratch_directory directory_{"zent_file_kind_"};
  named_pipe fifo_{directory_, "fifo"};
  std::string regular_ = path("regular");
  std::string other_ = path("other");
  std::string subdirectory_ = path("directory");
  std::string link_ = path("link");  // a name pointed at the file under test
};

// A FIFO's or a device's status says what it is, and that fails the size
// step; on Windows the status of a pipe or of NUL cannot be read at all,
// which fails file_size itself.
TEST_F(FileKindTest, NameOfAnythingButARegularFileFailsAtTheSizeStep) {
#ifdef _WIN32
  const std::string error = "file size failure";
  const std::string written = "Can not get file size\n";
#else
  const std::string error = "failed to compute file size";
  const std::string written;
#endif
  for (const std::string& name : {fifo_.path(), std::string(null_device_name())}) {
    const int descriptor = next_free_descriptor();
    testing::internal::CaptureStderr();
    EXPECT_EQ(without_blocking([&] { return outcome_of(name); }), error) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), written) << name;
    EXPECT_EQ(next_free_descriptor(), descriptor) << name;
  }
}

TEST_F(FileKindTest, SymbolicLinkToARegularFileIsRead) {
  const std::string cannot_link = make_symbolic_link(regular_, link_);
  if (!cannot_link.empty()) GTEST_SKIP() << cannot_link;
  EXPECT_EQ(outcome_of(link_), "read: " + regular_contents);
}

// While alloc_from_file runs again and again on one name, another thread
// points that name in turn at the regular file and at an intruder, so that
// some calls find the regular file at the size query and the intruder at
// the open. Each call must read the file whose size it took, or fail with
// the message of the step that saw the intruder.
//
// On POSIX systems the name is a symbolic link, replaced by a rename of a
// new one, so that it can lead to anything. Windows lets only a privileged
// or developer-mode account make a link (and wine none), and no rename give
// a file's name to a directory, a pipe or a device; there the name is a
// file, replaced by a rename of a copy of the intruder. A rename cannot
// replace a file that a call holds open, and is tried again until it can.
struct intruder_case {
  const char* description;
  std::string path;
  std::set<std::string> outcomes;  // besides reading the regular file
};

// The name's next target is staged beside it, then renamed over it.
std::string staged_beside(const std::string& name) { return name + ".next"; }

#ifdef _WIN32
constexpr bool a_rename_may_wait_for_readers = true;

std::error_code stage_target(const std::string& name, const std::string& target) {
  // libstdc++ for Windows refuses to overwrite with copy_file.
  std::error_code error;
  fs::remove(staged_beside(name), error);
  if (!error) {
    fs::copy_file(target, staged_beside(name), error);
  }
  return error;
}
#else
constexpr bool a_rename_may_wait_for_readers = false;

std::error_code stage_target(const std::string& name, const std::string& target) {
  std::error_code error;
  fs::remove(staged_beside(name), error);
  if (!error) {
    fs::create_symlink(target, staged_beside(name), error);
  }
  return error;
}
#endif

std::error_code rename_staged(const std::string& name) {
  std::error_code error;
  fs::rename(staged_beside(name), name, error);
  return error;
}

std::error_code point_name_at(const std::string& name, const std::string& target) {
  const std::error_code error = stage_target(name, target);
  return error ? error : rename_staged(name);
}

TEST_F(FileKindTest, NameThatChangesBetweenSizeAndOpenReadsOnlyTheFileItMeasured) {
  const std::string rejected_at_open = "failed to open file";
  const intruder_case other_file = {
      "other regular file", other_, {rejected_at_open, "read: " + other_contents}};
#ifdef _WIN32
  const std::vector<intruder_case> cases = {other_file};
#else
  const std::string rejected_at_size = "failed to compute file size";
  const std::vector<intruder_case> cases = {
      {"FIFO", fifo_.path(), {rejected_at_size, rejected_at_open}},
      {"directory", subdirectory_, {rejected_at_size, rejected_at_open}},
      {"device", null_device_name(), {rejected_at_size, rejected_at_open}},
      other_file,
  };
#endif
  constexpr int calls = 2000;
  for (const intruder_case& intruder : cases) {
    SCOPED_TRACE(intruder.description);
    ASSERT_EQ(point_name_at(link_, regular_), std::error_code());

    const int descriptor = next_free_descriptor();
    std::atomic<bool> calls_done{false};
    std::atomic<int> flips{0};
    std::error_code flip_error;
    std::thread flipper([&] {
      for (bool to_intruder = true; !calls_done; to_intruder = !to_intruder) {
        std::error_code error = stage_target(link_, to_intruder ? intruder.path : regular_);
        if (!error) {
          error = rename_staged(link_);
          while (error && a_rename_may_wait_for_readers && !calls_done) {
            error = rename_staged(link_);
          }
        }
        if (error) {
          if (!a_rename_may_wait_for_readers || !calls_done) {
            flip_error = error;
          }
          return;
        }
        ++flips;
      }
    });
    testing::internal::CaptureStderr();
    const std::set<std::string> seen = without_blocking([&] {
      std::set<std::string> outcomes;
      for (int i = 0; i < calls; ++i) {
        outcomes.insert(outcome_of(link_));
      }
      calls_done = true;
      return outcomes;
    });
    flipper.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(next_free_descriptor(), descriptor);
    EXPECT_EQ(flip_error, std::error_code()) << flip_error.message();
    EXPECT_GT(flips.load(), 0) << "the name never changed";
    for (const std::string& outcome : seen) {
      EXPECT_TRUE(outcome == "read: " + regular_contents || intruder.outcomes.count(outcome) == 1)
          << "unexpected outcome: " << outcome;
    }
  }
}

// The step that the calls above reach only now and then, taken on purpose:
// the name is given to something else between the size query and the open.
struct replacement_case {
  const char* description;
  void (*replace)(const std::string& name);
};

// Renames a new file of `contents` over name. The new file is made while the
// old one still exists, so it cannot be given the old one's serial number.
void rename_a_new_file_over(const std::string& name, const std::string& contents,
                            std::chrono::hours written_later) {
  const std::string staged = staged_beside(name);
  std::ofstream(staged, std::ios::binary) << contents;
  std::error_code error;
  fs::last_write_time(staged, fs::last_write_time(name) + written_later, error);
  ASSERT_EQ(error, std::error_code()) << "cannot set the modification time";
  ASSERT_EQ(rename_staged(name), std::error_code());
}

void give_name_to_a_longer_file(const std::string& name) {
  rename_a_new_file_over(name, other_contents, std::chrono::hours(0));
}

void give_name_to_a_file_of_the_same_size_written_later(const std::string& name) {
  rename_a_new_file_over(name, std::string(regular_contents.size(), 'x'), std::chrono::hours(1));
}

void give_name_to_a_directory(const std::string& name) {
  fs::remove(name);
  fs::create_directory(name);
}

TEST_F(FileKindTest, OpenRefusesANameGivenToAnythingElseAfterTheSizeWasTaken) {
  const replacement_case cases[] = {
      {"a longer file", give_name_to_a_longer_file},
      {"a file of the same size, written later",
       give_name_to_a_file_of_the_same_size_written_later},
      {"a directory", give_name_to_a_directory},
  };
  const std::string name = path("measured");
  for (const replacement_case& replacement : cases) {
    SCOPED_TRACE(replacement.description);
    fs::remove_all(name);
    write(name, regular_contents);
    const zent::detail::file_status measured = zent::detail::status_with_size(name);
    ASSERT_NO_FATAL_FAILURE(replacement.replace(name));
    const int descriptor = next_free_descriptor();
    EXPECT_EQ(runtime_error_text([&] { zent::detail::open_measured_file(name, measured); }),
              "failed to open file");
    EXPECT_EQ(next_free_descriptor(), descriptor);
  }
}

TEST_F(FileKindTest, OpenTakesTheFileWhoseSizeWasTaken) {
  const zent::detail::file_status measured = zent::detail::status_with_size(regular_);
  const zent::detail::file_handle file = zent::detail::open_measured_file(regular_, measured);
  ASSERT_NE(file, nullptr);
  char* const buffer = zent::detail::read_contents(file.get(), static_cast<int>(measured.st_size));
  EXPECT_EQ(std::string(buffer), regular_contents);
  std::free(buffer);
}

}  // namespace
}  // namespace zent_tests
