// A library that announces, through the logging stand-in, when it is mapped in and when
// it is mapped out again: the static object below is built when the platform loads the
// library and destroyed when the platform unloads it.
#include "service/platform/hostlibs/host_libs.h"

namespace {

struct Announcer {
  Announcer() { ZovuLogPrint("counting", 4, "load %s", COUNTING_LIB_NAME); }
  ~Announcer() { ZovuLogPrint("counting", 4, "unload %s", COUNTING_LIB_NAME); }
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;
};

Announcer g_announcer;

}  // namespace
