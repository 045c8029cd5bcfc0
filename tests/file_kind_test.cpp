// alloc_from_file reads nothing but the regular file whose size it took, and
// never blocks: a name that is, or becomes between the size query and the
// open, a FIFO, a device, a directory or another file is rejected with the
// message of the step that finds it.
#include <zent/zent_misc.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>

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

// The descriptor that the next open would get: the lowest free one, so a
// descriptor left open moves it.
int next_free_descriptor() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  return probe;
}

class FileKindTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "zent_file_kind_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    directory_ = pattern;
    regular_ = path("regular");
    other_ = path("other");
    fifo_ = path("fifo");
    subdirectory_ = path("directory");
    link_ = path("link");
    write(regular_, regular_contents);
    write(other_, other_contents);
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << std::strerror(errno);
    fs::create_directory(subdirectory_);
    write(subdirectory_ + "/entry", "x");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  static void write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
    ASSERT_EQ(fs::file_size(path), contents.size()) << path;
  }

  // Runs work, which may call alloc_from_file on a name that is or becomes
  // the FIFO. Should a call block in the open or the read, the FIFO gets a
  // writer, which wakes it, and the test fails instead of hanging.
  template <class Work>
  auto without_blocking(Work work) const {
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "alloc_from_file blocked on a FIFO";
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
          ::close(writer);
        }
      }
    }
    return done.get();
  }

  std::string path(const char* name) const { return (directory_ / name).string(); }

  fs::path directory_;
  std::string regular_;
  std::string other_;
  std::string fifo_;
  std::string subdirectory_;
  std::string link_;  // a symbolic link, pointed at the file under test
};

TEST_F(FileKindTest, NameOfAnythingButARegularFileFailsAtTheSizeStep) {
  for (const std::string& name : {fifo_, std::string("/dev/null")}) {
    const int descriptor = next_free_descriptor();
    testing::internal::CaptureStderr();
    EXPECT_EQ(without_blocking([&] { return outcome_of(name); }), "failed to compute file size")
        << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    EXPECT_EQ(next_free_descriptor(), descriptor) << name;
  }
}

TEST_F(FileKindTest, SymbolicLinkToARegularFileIsRead) {
  ASSERT_EQ(::symlink(regular_.c_str(), link_.c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(outcome_of(link_), "read: " + regular_contents);
}

// While alloc_from_file runs again and again on one name, another thread
// points that name in turn at the regular file and at an intruder, so that
// some calls find the regular file at the size query and the intruder at
// the open. Each call must read the file whose size it took, or fail with
// the message of the step that saw the intruder.
struct intruder_case {
  const char* description;
  std::string path;
  std::set<std::string> outcomes;  // besides reading the regular file
};

TEST_F(FileKindTest, NameThatChangesBetweenSizeAndOpenReadsOnlyTheFileItMeasured) {
  const std::string rejected_at_size = "failed to compute file size";
  const std::string rejected_at_open = "failed to open file";
  const intruder_case cases[] = {
      {"FIFO", fifo_, {rejected_at_size, rejected_at_open}},
      {"directory", subdirectory_, {rejected_at_size, rejected_at_open}},
      {"device", "/dev/null", {rejected_at_size, rejected_at_open}},
      {"other regular file", other_, {rejected_at_open, "read: " + other_contents}},
  };
  constexpr int calls = 2000;
  for (const intruder_case& intruder : cases) {
    SCOPED_TRACE(intruder.description);
    const std::string staged = link_ + ".next";
    const auto point_name_at = [&](const std::string& target) {
      ::unlink(staged.c_str());
      return ::symlink(target.c_str(), staged.c_str()) == 0 &&
             ::rename(staged.c_str(), link_.c_str()) == 0;
    };
    ASSERT_TRUE(point_name_at(regular_)) << std::strerror(errno);

    std::atomic<bool> calls_done{false};
    std::atomic<int> flip_error{0};
    std::thread flipper([&] {
      for (bool to_intruder = true; !calls_done; to_intruder = !to_intruder) {
        if (!point_name_at(to_intruder ? intruder.path : regular_)) {
          flip_error = errno;
          return;
        }
      }
    });
    const int descriptor = next_free_descriptor();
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
    EXPECT_EQ(flip_error, 0) << std::strerror(flip_error);
    for (const std::string& outcome : seen) {
      EXPECT_TRUE(outcome == "read: " + regular_contents || intruder.outcomes.count(outcome) == 1)
          << "unexpected outcome: " << outcome;
    }
  }
}

}  // namespace
