// A host that keeps its module libraries beside its executable: Init(nullptr). The test
// runs a copy of it from a folder whose name is not ASCII; its exit code says whether the
// playback service was served (0) or not (1). The manager's lines go where
// TESSEL_LOG_FILE says.
#include "service_api.h"

int main() {
  service::ZOLServiceMrgInit();
  service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
  if (mgr == nullptr) return 2;
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  mgr->Init(nullptr);
  const bool served = mgr->GetService(service::PlaybackServiceGuid) != nullptr;
  service::ZOLServiceMrgUnInit();
  return served ? 0 : 1;
}
