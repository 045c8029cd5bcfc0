/*
 * Captures the standard streams through googletest and redirects single streams, putting their
 * buffer and flags back on destruction.
 */
#include "output.hpp"

namespace zent_tests {

std::string stderr_of(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

std::string stdout_of(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

int flush_recording_buf::sync() {
  flushed.push_back(str());
  return std::stringbuf::sync();
}

stream_redirect::stream_redirect(std::ostream& stream, std::streambuf* buffer)
    : stream_(stream), old_buffer_(stream.rdbuf(buffer)), old_flags_(stream.flags()) {
  // With unitbuf set, each output operation would flush and flush_recording_buf would record it.
  stream_.unsetf(std::ios_base::unitbuf);
}

stream_redirect::~stream_redirect() {
  stream_.rdbuf(old_buffer_);
  stream_.flags(old_flags_);
}

}  // namespace zent_tests
