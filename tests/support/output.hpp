// What code under test writes: standard output and error captured, a
// stream buffer that remembers every flush, and the text of an exception.
#ifndef ZENT_TESTS_SUPPORT_OUTPUT_HPP
#define ZENT_TESTS_SUPPORT_OUTPUT_HPP

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace zent_tests {

// Runs `action` and returns what it wrote to standard error.
std::string stderr_of(const std::function<void()>& action);

// Runs `action` and returns what it wrote to standard output.
std::string stdout_of(const std::function<void()>& action);

// A string buffer that remembers what it held at every flush.
class flush_recording_buf : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  int sync() override;
};

// Points a stream at another buffer, without unitbuf, for one scope.
class stream_redirect {
 public:
  stream_redirect(std::ostream& stream, std::streambuf* buffer);
  ~stream_redirect();
  stream_redirect(const stream_redirect&) = delete;
  stream_redirect& operator=(const stream_redirect&) = delete;
  stream_redirect(stream_redirect&&) = delete;
  stream_redirect& operator=(stream_redirect&&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* old_buffer_;
  std::ios_base::fmtflags old_flags_;
};

// Runs `call` and returns the text of the std::runtime_error it throws; a
// call that throws none is a test failure.
template <typename Call>
std::string runtime_error_text(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no std::runtime_error was thrown";
  return {};
}

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_OUTPUT_HPP
