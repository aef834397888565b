// The version resource of servicemgr.dll, read as the Windows shell and installers read
// it: the fixed file and product version and the version texts carry the version of the
// public header.
#include <windows.h>
#include <gtest/gtest.h>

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

class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    const std::wstring file = (testing_support::BinDir() / "servicemgr.dll").wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in servicemgr.dll, error " << GetLastError();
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

 private:
  std::vector<unsigned char> data_;
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST_F(VersionResource, FixedVersionsAreTheHeaderVersion) {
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
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResource, TextsNameTheLibraryAndItsVersion) {
  const std::wstring version = Wide(SERVICE_MGR_VERSION_STRING);
  EXPECT_EQ(Text(L"FileVersion"), version);
  EXPECT_EQ(Text(L"ProductVersion"), version);
  EXPECT_EQ(Text(L"ProductName"), L"servicemgr");
  EXPECT_EQ(Text(L"OriginalFilename"), L"servicemgr.dll");
  EXPECT_EQ(Text(L"FileDescription"), L"Service manager library");
}

}  // namespace
