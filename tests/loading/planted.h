// Whether a library planted in the working directory has run in this process: each one
// leaves its name in LOADING_PLANTED_RAN when it is loaded (fixtures/planted_marker.h).
#ifndef TESTS_LOADING_PLANTED_H_
#define TESTS_LOADING_PLANTED_H_

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <string>

namespace loading_test {

// The name the last planted library that ran left; empty when none has run.
inline std::string PlantedRan() {
#if defined(_WIN32)
  char name[256] = {};
  const DWORD length = GetEnvironmentVariableA("LOADING_PLANTED_RAN", name, sizeof name);
  return length > 0 && length < sizeof name ? std::string(name, length) : std::string();
#else
  const char* name = getenv("LOADING_PLANTED_RAN");
  return name != nullptr ? std::string(name) : std::string();
#endif
}

inline void ForgetPlanted() {
#if defined(_WIN32)
  SetEnvironmentVariableA("LOADING_PLANTED_RAN", nullptr);
#else
  unsetenv("LOADING_PLANTED_RAN");
#endif
}

}  // namespace loading_test

#endif  // TESTS_LOADING_PLANTED_H_
