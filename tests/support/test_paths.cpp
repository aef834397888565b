#include "tests/support/test_paths.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace testing_support {

// Absolute on every platform: under Wine the build's path "/..." names a folder only
// relative to the current drive, which the manager does not take for an application path.
std::filesystem::path BinDir() {
  return std::filesystem::absolute(std::filesystem::u8path(SERVICE_TEST_BIN_DIR));
}

std::string PathUtf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

TempDir::TempDir(const std::string& name) {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ =
      std::filesystem::temp_directory_path() /
      std::filesystem::u8path(name + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Utf8() const { return PathUtf8(path_); }

}  // namespace testing_support
