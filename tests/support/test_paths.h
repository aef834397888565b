// Folders the tests use: the build's output folder and fresh temporary folders.
#ifndef TESTS_SUPPORT_TEST_PATHS_H_
#define TESTS_SUPPORT_TEST_PATHS_H_

#include <filesystem>
#include <string>

namespace testing_support {

// The folder holding the manager, the stand-ins and the test programs, as an absolute path.
std::filesystem::path BinDir();

// A fresh empty folder, removed again with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& name = "svcmgr-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string Utf8() const;

 private:
  std::filesystem::path path_;
};

// A path as UTF-8 text, on every platform.
std::string PathUtf8(const std::filesystem::path& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEST_PATHS_H_
