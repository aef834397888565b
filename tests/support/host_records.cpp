/*
 * Copies the resource-monitor calls that the hostlib test API recorded into plain values. Each
 * reader asks that API directly, so it sees everything since the last VigiloReset.
 */
#include "tests/support/host_records.h"

#include "hostlib_test_api.h"

namespace testing_support {

std::vector<VigiloCall> VigiloCalls() {
  std::vector<VigiloCall> calls;
  int count = VigiloTestCallCount();
  for (int i = 0; i < count; ++i) {
    VigiloCall call;
    char name[256];
    // A nonzero return ends the journal early, keeping only the calls read before it.
    if (VigiloTestGetCall(i, &call.call, &call.level, name, sizeof name, &call.resource) != 0)
      break;
    call.name = name;
    calls.push_back(call);
  }
  return calls;
}

int VigiloCount(int which) { return static_cast<int>(VigiloTestCount(which)); }

int VigiloLiveCount() { return VigiloTestLiveCount(); }

void VigiloReset() { VigiloTestReset(); }

int ManagersAlive() { return static_cast<int>(VigiloTestOpenMonitors()); }

}  // namespace testing_support
