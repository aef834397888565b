#include <gtest/gtest.h>

#include "log_capture.h"
#include "service_api.h"

namespace service {
namespace {

TEST(Lifetime, AcqireBeforeInitIsNull) { EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr); }

}  // namespace
}  // namespace service
