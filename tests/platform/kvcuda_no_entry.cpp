// A library named like the GPU probe library but without its entry, so a probe run finds
// the library and misses "AutoCheckGpuEncodeToXml".
#if defined(_WIN32)
#define NO_ENTRY_API __declspec(dllexport)
#else
#define NO_ENTRY_API __attribute__((visibility("default")))
#endif

extern "C" NO_ENTRY_API int SomethingElseEntirely() { return 0; }
