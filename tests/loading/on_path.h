// Windows: a folder put in front of the process's PATH for as long as the object lives,
// for tests of what the loader finds there.
#ifndef TESTS_LOADING_ON_PATH_H_
#define TESTS_LOADING_ON_PATH_H_

#include <windows.h>

#include <filesystem>
#include <string>

namespace loading_test {

class OnPath {
 public:
  explicit OnPath(const std::filesystem::path& folder) {
    std::wstring old(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", &old[0], static_cast<DWORD>(old.size()));
    had_ = length > 0 && length < old.size();
    old.resize(had_ ? length : 0);
    old_ = old;
    const std::wstring value = folder.wstring() + (had_ ? L";" + old_ : std::wstring());
    SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~OnPath() { SetEnvironmentVariableW(L"PATH", had_ ? old_.c_str() : nullptr); }
  OnPath(const OnPath&) = delete;
  OnPath& operator=(const OnPath&) = delete;

 private:
  bool had_ = false;
  std::wstring old_;
};

}  // namespace loading_test

#endif  // TESTS_LOADING_ON_PATH_H_
