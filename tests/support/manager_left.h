// What a test that links the manager's objects leaves behind: no outstanding Init and no
// manager alive.
#ifndef TESTS_SUPPORT_MANAGER_LEFT_H_
#define TESTS_SUPPORT_MANAGER_LEFT_H_

#include <gtest/gtest.h>

#include "mgr_lifectrl.h"
#include "service_api.h"

namespace testing_support {

// Gives back every outstanding Init, then expects no manager to be alive any more. One
// that still is is released, so that the next test starts clean.
inline void GiveBackInitsAndExpectNoManager() {
  while (service::ServiceMgrInitCount() > 0) service::ZOLServiceMrgUnInit();
  EXPECT_EQ(service::ZOLServiceMrgAcqire(), nullptr);
  service::IServiceMgrEx* left = service::GetServiceMgrWithRef();
  EXPECT_EQ(left, nullptr) << "a manager outlived the test";
  if (left != nullptr) {
    left->ReleaseIdleServices();
    left->Release();
  }
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MANAGER_LEFT_H_
