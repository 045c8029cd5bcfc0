// Runs the fuzz target once on each file named on the command line, or on
// each file of a named directory, so that a corpus replays as an ordinary
// test with any compiler and without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The regular files of `directory`, in name order so that every run replays
// the same sequence.
std::vector<fs::path> files_in(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> inputs_named_by(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path named(argv[i]);
    if (fs::is_directory(named)) {
      const std::vector<fs::path> files = files_in(named);
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(named);
    }
  }
  return inputs;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names each input before running it, so that a crash points at its input.
void replay(const std::vector<fs::path>& inputs) {
  for (const fs::path& input : inputs) {
    const std::vector<std::uint8_t> bytes = read_bytes(input);
    std::printf("replaying %s (%zu bytes)\n", input.string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<fs::path> inputs = inputs_named_by(argc, argv);
    if (inputs.empty()) {
      std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...\nno input to replay\n", argv[0]);
      return 2;
    }
    replay(inputs);
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
