// The version resources of the Windows binaries that ship (the manager library, svcmgr-host,
// the example modules, the stand-ins), read as the Windows shell and installers read them:
// the fixed file and product version and the version texts carry the version of the public
// header, the company and copyright, and the file's own name.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "service_api.h"
#include "tests/support/test_paths.h"

namespace {

// Four lower-case hexadecimal digits, as string table names are written.
std::wstring Hex4(WORD value) {
  const wchar_t* const digits = L"0123456789abcdef";
  std::wstring text;
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The shipped binaries, relative to the output folder: SHIPPED_BINARIES separated by ",".
std::vector<std::string> ShippedBinaries() {
  std::vector<std::string> files;
  const std::string listed = SHIPPED_BINARIES;
  size_t start = 0;
  while (start <= listed.size()) {
    const size_t end = std::min(listed.find(',', start), listed.size());
    if (end > start) files.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

class VersionResource : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::wstring file = (testing_support::BinDir() / GetParam()).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << GetParam() << ", error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, data_.data()));
  }

  // A value of the resource, or null.
  void* Query(const std::wstring& path, UINT* length) {
    void* value = nullptr;
    *length = 0;
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, length)) return nullptr;
    return value;
  }

  // A text of the string table named by the first translation the resource lists.
  std::wstring Text(const wchar_t* name) {
    UINT length = 0;
    const auto* translation =
        static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &length));
    if (translation == nullptr || length < 2 * sizeof(WORD)) return L"<no translation>";
    const std::wstring table = Hex4(translation[0]) + Hex4(translation[1]);
    const auto* text =
        static_cast<const wchar_t*>(Query(L"\\StringFileInfo\\" + table + L"\\" + name, &length));
    if (text == nullptr || length == 0) return L"<missing>";
    return std::wstring(text, wcsnlen(text, length));
  }

  // The file's name without its folder.
  std::string FileName() const {
    const std::string& path = GetParam();
    return path.substr(path.find_last_of('/') + 1);
  }

 private:
  std::vector<unsigned char> data_;
};

TEST_P(VersionResource, FixedVersionsAreTheHeaderVersion) {
  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\", &length));
  ASSERT_NE(fixed, nullptr);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = MAKELONG(SERVICE_MGR_VERSION_MINOR, SERVICE_MGR_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, SERVICE_MGR_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  const bool program = FileName().size() > 4 && FileName().substr(FileName().size() - 4) == ".exe";
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(program ? VFT_APP : VFT_DLL));
}

TEST_P(VersionResource, TextsNameTheFileItsMakerAndItsVersion) {
  const std::wstring version = Wide(SERVICE_MGR_VERSION_STRING);
  EXPECT_EQ(Text(L"FileVersion"), version);
  EXPECT_EQ(Text(L"ProductVersion"), version);
  EXPECT_EQ(Text(L"ProductName"), L"servicemgr");
  EXPECT_EQ(Text(L"OriginalFilename"), Wide(FileName()));
  EXPECT_EQ(Text(L"CompanyName"), Wide(SHIPPED_COMPANY));
  EXPECT_EQ(Text(L"LegalCopyright"), Wide(SHIPPED_COPYRIGHT));
  EXPECT_NE(Text(L"FileDescription"), L"<missing>");
  if (FileName() == "servicemgr.dll") {
    EXPECT_EQ(Text(L"FileDescription"), L"Service manager library");
  }
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, testing::ValuesIn(ShippedBinaries()), TestName);

}  // namespace
