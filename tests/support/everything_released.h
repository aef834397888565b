// What a test that links the manager's objects leaves behind: no outstanding Init, no
// manager alive, and nothing a fake module made for the manager still alive.
#ifndef TESTS_SUPPORT_EVERYTHING_RELEASED_H_
#define TESTS_SUPPORT_EVERYTHING_RELEASED_H_

#include <gtest/gtest.h>

#include "service/manager/exports/mgr_lifectrl.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/host_records.h"

namespace testing_support {

// Expects no manager to be alive any more, neither handed out nor held by anything.
inline void ExpectNoManager() {
  EXPECT_EQ(service::ZOLServiceMrgAcqire(), nullptr);
  EXPECT_EQ(ManagersAlive(), 0) << "a manager outlived its last UnInit";
}

// Gives back every outstanding Init, then expects no manager to be alive.
inline void GiveBackInitsAndExpectNoManager() {
  while (service::ServiceMgrInitCount() > 0) service::ZOLServiceMrgUnInit();
  ExpectNoManager();
}

// Expects `module` to hold nothing the manager made of it: no service, session or
// parameter object alive, every service it created destroyed and every session it made
// destroyed. Returns the number of services it created.
inline int ExpectModuleLeftNothing(const fake_module::FakeModule& module) {
  SCOPED_TRACE(module.BaseName());
  EXPECT_EQ(module.Count(kFakeCountAliveServices), 0);
  EXPECT_EQ(module.Count(kFakeCountAliveSessions), 0);
  EXPECT_EQ(module.Count(kFakeCountAliveParams), 0);
  EXPECT_EQ(module.Count(kFakeCountDestroyService), module.Count(kFakeCountCreateService));
  EXPECT_EQ(module.Count(kFakeCountDestroySession), module.Count(kFakeCountCreateSession));
  return module.Count(kFakeCountCreateService);
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_EVERYTHING_RELEASED_H_
