// The configuration store: keep-first tables of both widths, the one-way narrow to wide
// copy through the OEM code page, stable value pointers, refused null texts and
// concurrent use.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <iconv.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/manager/stores/service_cfg.h"
#include "service/platform/os/os.h"
#include "tests/support/log_capture.h"

namespace service {
namespace {

using testing_support::LogCapture;
using testing_support::LogLine;

std::string InsertLine(const std::string& key, const std::string& value) {
  return "service::IServiceCfgImpl::Insert key[" + key + "] value[" + value + "]";
}

// Hosts and modules call the store through its interface, so the tests do too.
class CfgStore : public ::testing::Test {
 protected:
  IServiceCfgImpl impl_;
  IServiceCfg* cfg_ = &impl_;
};

TEST_F(CfgStore, NarrowInsertKeepsFirstValueInBothTablesAndLogsEveryCall) {
  LogCapture log;
  EXPECT_TRUE(cfg_->Insert("a", "1"));
  EXPECT_TRUE(cfg_->Insert("a", "2"));

  EXPECT_STREQ(cfg_->Get("a"), "1");
  EXPECT_STREQ(cfg_->Get(L"a"), L"1");
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{4, "mgr", InsertLine("a", "1")},
                                               {4, "mgr", InsertLine("a", "2")}}));
}

TEST_F(CfgStore, WideInsertKeepsFirstValueAndLogsNothing) {
  LogCapture log;
  EXPECT_TRUE(cfg_->Insert(L"k", L"x"));
  EXPECT_TRUE(cfg_->Insert(L"k", L"y"));

  EXPECT_STREQ(cfg_->Get(L"k"), L"x");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CfgStore, NarrowInsertCopiesToWideButNeverTheOtherWay) {
  // A wide entry is neither copied to the narrow table nor replaced by a narrow insert.
  EXPECT_TRUE(cfg_->Insert(L"k", L"x"));
  EXPECT_TRUE(cfg_->Insert(L"w", L"v"));
  EXPECT_TRUE(cfg_->Insert("k", "y"));

  EXPECT_STREQ(cfg_->Get("k"), "y");
  EXPECT_STREQ(cfg_->Get(L"k"), L"x");
  EXPECT_EQ(cfg_->Get("w"), nullptr);
  EXPECT_STREQ(cfg_->Get(L"w"), L"v");
}

TEST_F(CfgStore, WideCopyIsConvertedFromTheOemCodePage) {
  // Code page 437, not UTF-8: "\xC3\xA9" is two characters there, not one.
  struct Case {
    const char* narrow;
    const wchar_t* wide;
  };
  const Case cases[] = {
      {"\x82", L"\u00E9"},
      {"\x9B", L"\u00A2"},
      {"\xE1", L"\u00DF"},
      {"\xC3\xA9", L"\u251C\u2310"},
      {"caf\x82 \x9B", L"caf\u00E9 \u00A2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    const std::string key = std::string("key ") + c.narrow;
    const std::wstring wideKey = std::wstring(L"key ") + c.wide;
    EXPECT_TRUE(cfg_->Insert(key.c_str(), c.narrow));
    EXPECT_STREQ(cfg_->Get(key.c_str()), c.narrow);  // the narrow table keeps the bytes
    EXPECT_STREQ(cfg_->Get(wideKey.c_str()), c.wide);
  }
}

#if !defined(_WIN32)
// POSIX decodes code page 437 by a table of its own: it must read every byte as the C
// library's converter does (on Windows the system converts).
TEST(OemCodePage, EveryByteAsTheCLibrarysCodePage437Converter) {
  iconv_t converter = iconv_open("WCHAR_T", "CP437");
  // iconv_open's failure is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  std::vector<wchar_t> expected(all.size() + 1);
  char* in = &all[0];
  std::size_t inLeft = all.size();
  char* out = reinterpret_cast<char*>(expected.data());
  std::size_t outLeft = expected.size() * sizeof(wchar_t);
  ASSERT_NE(iconv(converter, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1));
  iconv_close(converter);
  expected.resize(expected.size() - outLeft / sizeof(wchar_t));

  const os::Result<std::wstring> wide = os::OemToWide(all);
  ASSERT_TRUE(wide.ok()) << wide.error().Describe();
  EXPECT_EQ(wide.value(), std::wstring(expected.begin(), expected.end()));
  // Only the text before the first zero byte is converted, as the system does it.
  const os::Result<std::wstring> cut = os::OemToWide(std::string("a\x82\0b", 4));
  ASSERT_TRUE(cut.ok()) << cut.error().Describe();
  EXPECT_EQ(cut.value(), L"a\u00E9");
}
#endif

TEST_F(CfgStore, EmptyTextsAreValidKeysAndValues) {
  EXPECT_TRUE(cfg_->Insert("", "v"));
  EXPECT_TRUE(cfg_->Insert("e", ""));

  EXPECT_STREQ(cfg_->Get(""), "v");
  EXPECT_STREQ(cfg_->Get(L""), L"v");
  ASSERT_NE(cfg_->Get("e"), nullptr);
  EXPECT_STREQ(cfg_->Get("e"), "");
  ASSERT_NE(cfg_->Get(L"e"), nullptr);
  EXPECT_STREQ(cfg_->Get(L"e"), L"");
}

TEST_F(CfgStore, KeysMatchExactly) {
  EXPECT_TRUE(cfg_->Insert("NativeWindow", "1"));
  for (const char* other : {"nativewindow", "NATIVEWINDOW", "NativeWindow ", " NativeWindow",
                            "NativeWindo", "NativeWindowX"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(cfg_->Get(other), nullptr);
  }
  EXPECT_EQ(cfg_->Get(L"nativewindow"), nullptr);
  EXPECT_STREQ(cfg_->Get(L"NativeWindow"), L"1");
}

TEST_F(CfgStore, ValuesStayAtTheirAddressWhileTheTablesGrow) {
  ASSERT_TRUE(cfg_->Insert("first", "value of the first key, longer than a short string"));
  ASSERT_TRUE(cfg_->Insert(L"wfirst", L"w"));
  const char* narrow = cfg_->Get("first");
  const wchar_t* wide = cfg_->Get(L"wfirst");
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);

  for (int i = 0; i < 500; ++i) {
    const std::string text = std::to_string(i);
    cfg_->Insert(text.c_str(), text.c_str());
    cfg_->Insert(std::to_wstring(i).c_str(), L"x");
  }
  cfg_->Insert("first", "another value");

  EXPECT_EQ(cfg_->Get("first"), narrow);
  EXPECT_STREQ(narrow, "value of the first key, longer than a short string");
  EXPECT_EQ(cfg_->Get(L"wfirst"), wide);
  EXPECT_STREQ(wide, L"w");
}

TEST_F(CfgStore, NullTextsAreRefusedWithoutLogging) {
  const char* const noText = nullptr;
  const wchar_t* const noWide = nullptr;
  LogCapture log;

  EXPECT_FALSE(cfg_->Insert(noText, "v"));
  EXPECT_FALSE(cfg_->Insert("k", noText));
  EXPECT_FALSE(cfg_->Insert(noText, noText));
  EXPECT_FALSE(cfg_->Insert(noWide, L"v"));
  EXPECT_FALSE(cfg_->Insert(L"k", noWide));

  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(cfg_->Get(noText), nullptr);
  EXPECT_EQ(cfg_->Get(noWide), nullptr);
  EXPECT_EQ(cfg_->Get("k"), nullptr);
  EXPECT_EQ(cfg_->Get(L"k"), nullptr);
  EXPECT_EQ(cfg_->Get(""), nullptr);
  EXPECT_EQ(cfg_->Get(L""), nullptr);
}

TEST_F(CfgStore, ConcurrentInsertsAndGetsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 300;
  auto key = [](int thread, int i) {
    return "t" + std::to_string(thread) + "k" + std::to_string(i);
  };
  auto value = [](int thread, int i) { return std::to_string(thread * 1000 + i); };
  auto wideOf = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };

  LogCapture log;
  std::atomic<int> failures{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads begin together, so their calls overlap.
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();
      const int neighbour = (t + 1) % kThreads;
      for (int i = 0; i < kKeys; ++i) {
        const std::string k = key(t, i);
        const std::string v = value(t, i);
        if (!cfg_->Insert(k.c_str(), v.c_str())) ++failures;
        if (!cfg_->Insert(wideOf("w" + k).c_str(), wideOf(v).c_str())) ++failures;
        // What this thread inserted is there at once, in both tables.
        const char* narrow = cfg_->Get(k.c_str());
        const wchar_t* wide = cfg_->Get(wideOf(k).c_str());
        if (narrow == nullptr || v != narrow) ++failures;
        if (wide == nullptr || wideOf(v) != wide) ++failures;
        // A neighbour's key is either not there yet or complete.
        const std::string other = key(neighbour, i);
        const char* seen = cfg_->Get(other.c_str());
        if (seen != nullptr && value(neighbour, i) != seen) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string k = key(t, i);
      const std::string v = value(t, i);
      ASSERT_STREQ(cfg_->Get(k.c_str()), v.c_str()) << k;
      ASSERT_STREQ(cfg_->Get(wideOf(k).c_str()), wideOf(v).c_str()) << k;
      ASSERT_STREQ(cfg_->Get(wideOf("w" + k).c_str()), wideOf(v).c_str()) << k;
      ASSERT_EQ(cfg_->Get(("w" + k).c_str()), nullptr) << k;
    }
  }
  EXPECT_EQ(log.Matching("service::IServiceCfgImpl::Insert key[").size(),
            static_cast<std::size_t>(kThreads * kKeys));
}

}  // namespace
}  // namespace service
