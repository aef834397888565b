// Test-only entries of the stand-in host libraries. A deployment replaces the stand-ins
// with the host's own libraries, which have none of these; only tests and the demo
// tools use them.
#ifndef HOSTLIBS_INCLUDE_HOSTLIB_TEST_API_H_
#define HOSTLIBS_INCLUDE_HOSTLIB_TEST_API_H_

#include <cstdint>

#include "service/platform/hostlibs/host_libs.h"

extern "C" {

// ---- tessel -----------------------------------------------------------------------------
// Lines always go to standard error, or to the file named by TESSEL_LOG_FILE ("-" or
// empty for standard error, "none" for nowhere). While capture is on they are also kept
// in memory, formatted, in the order they were written.
HOSTLIB_API void TesselTestCapture(int on);  // on or off; both clear what was kept
HOSTLIB_API int TesselTestLineCount();
// Copies line `index`: its level, and tag and text (NUL-terminated, cut to the sizes).
// Returns the text's full length, or -1 when there is no such line.
HOSTLIB_API int TesselTestGetLine(int index, int* level, char* tag, int tagSize, char* text,
                                  int textSize);
HOSTLIB_API int TesselTestFlushCount();  // ZovuLogFlush calls since capture was set

// ---- vigilo -----------------------------------------------------------------------------
// The monitor keeps the live resources (added and not yet removed) and a count of each
// kind of call. From the first reset on it also journals the first 65536 calls since the
// last reset, in order (a host, which never resets it, has no journal).
enum VigiloTestCall { kVigiloCreate = 1, kVigiloDestroy = 2, kVigiloAdd = 3, kVigiloRemove = 4 };
// Empties the journal, the live set and the counts, and starts the journal.
HOSTLIB_API void VigiloTestReset();
HOSTLIB_API int VigiloTestCallCount();  // calls in the journal
// Copies call `index`: which call, its level (CreateResMonitor) or its name and resource.
// Returns 0, or -1 when there is no such call.
HOSTLIB_API int VigiloTestGetCall(int index, int* call, int* level, char* name, int nameSize,
                                  void** resource);
// Resources added since the last reset and not removed again.
HOSTLIB_API int VigiloTestLiveCount();
// Calls of one kind (VigiloTestCall) since the last reset, journaled or not.
HOSTLIB_API int64_t VigiloTestCount(int call);
// Monitors created and not yet destroyed since the process started, whatever the resets
// and the recording: a manager opens one for its whole life.
HOSTLIB_API int64_t VigiloTestOpenMonitors();
// While recording is off the stand-in does nothing at all.
HOSTLIB_API void VigiloTestRecord(int on);
// While on, CreateResMonitor waits inside (after recording the call) until it is turned
// off: a manager's construction can be held for as long as a test needs.
HOSTLIB_API void VigiloTestHoldCreate(int on);
HOSTLIB_API int VigiloTestCreateWaiting();  // CreateResMonitor calls waiting now

// ---- KV_log -----------------------------------------------------------------------------
// The directory that GetAppPath answers (empty until set).
HOSTLIB_API void KVLogTestSetAppPath(const wchar_t* path);
HOSTLIB_API void KVLogTestReset();  // forgets messages and calls, keeps the app path
HOSTLIB_API int KVLogTestMessageCount();
// Copies message `index` (NUL-terminated, cut to size). Returns its full length or -1.
HOSTLIB_API int KVLogTestGetMessage(int index, wchar_t* text, int size);
HOSTLIB_API int KVLogTestGetAppPathCalls(int* lastSize);  // calls, and the last size given

// ---- kvCUDA -----------------------------------------------------------------------------
HOSTLIB_API void KvCudaTestReset();  // forgets calls and paths; leaves the hold alone
HOSTLIB_API int KvCudaTestCallCount();
// While on, AutoCheckGpuEncodeToXml waits inside (after counting the call) until it is
// turned off: a probe thread can be kept running for as long as a test needs.
HOSTLIB_API void KvCudaTestHold(int on);
HOSTLIB_API int KvCudaTestWaiting();  // calls waiting inside now
// Copies the path of the last call (NUL-terminated, cut to size). Returns its length or -1.
HOSTLIB_API int KvCudaTestLastPath(wchar_t* path, int size);
}

#endif  // HOSTLIBS_INCLUDE_HOSTLIB_TEST_API_H_
