// Declarations of the host's libraries that the manager calls: the logging library
// (tessel) and the resource monitor (vigilo) are linked by name; KV_log and kvCUDA are
// loaded at run time, so only their entry signatures are declared here.
#ifndef SERVICE_PLATFORM_HOSTLIBS_HOST_LIBS_H_
#define SERVICE_PLATFORM_HOSTLIBS_HOST_LIBS_H_

#include <cstdint>

#if defined(_WIN32)
#if defined(HOSTLIB_BUILDING)
#define HOSTLIB_API __declspec(dllexport)
#else
#define HOSTLIB_API __declspec(dllimport)
#endif
#else
#define HOSTLIB_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define HOSTLIB_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define HOSTLIB_PRINTF_FORMAT(fmt, first)
#endif

// tessel: every log line of the system goes through ZovuLogPrint.
extern "C" {
HOSTLIB_API void ZovuLogPrint(const char* tag, int level, const char* format, ...)
    HOSTLIB_PRINTF_FORMAT(3, 4);
HOSTLIB_API void ZovuLogFlush();
}

// vigilo: the host's resource monitor; C++ linkage.
namespace vigilo {
enum MonitorInfoLevel { kMonitorInfoDefault = 0 };
HOSTLIB_API int CreateResMonitor(MonitorInfoLevel level);
HOSTLIB_API int DestroyResMonitor();
HOSTLIB_API int AddResource(const char* name, void* resource);
HOSTLIB_API int RemoveResource(const char* name, void* resource);
}  // namespace vigilo

// KV_log and kvCUDA: their file names and entries, resolved by name at run time.
namespace service::hostlib {
#if defined(_WIN32)
inline constexpr const char kKvLogLibraryName[] = "KV_log.dll";
inline constexpr const wchar_t kKvCudaLibraryName[] = L"kvCUDA.dll";
#else
inline constexpr const char kKvLogLibraryName[] = "libKV_log.so";
inline constexpr const wchar_t kKvCudaLibraryName[] = L"libkvCUDA.so";
#endif

using KVLogExFn = void (*)(const wchar_t* text);
using GetAppPathFn = void (*)(wchar_t* buffer, int32_t size);
using SetAppPathFn = void (*)(const wchar_t* path);
using SetAppResourcePathFn = void (*)(const wchar_t* path);
using AutoCheckGpuEncodeToXmlFn = int (*)(const wchar_t* xmlPath);
}  // namespace service::hostlib

#endif  // SERVICE_PLATFORM_HOSTLIBS_HOST_LIBS_H_
