// Small file helpers of the tests: a file's bytes, writing them, and
// waiting for a file that another process makes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace halvenor_test {

// The whole content of `path` ("" when it cannot be read).
inline std::string fileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the content of `path` by `content`.
inline void writeFileContent(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Waits for `path` to exist, up to two minutes: a server that recovers and
// archives tens of MB under the sanitizers on a loaded machine may take
// long, and the wait ends as soon as the file is there.
inline bool fileAppears(const std::string& path) {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace halvenor_test
