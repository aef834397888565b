// The calls a host makes, in order: bring the manager up, initialise it with a module
// folder, obtain one service and a session, let everything go, bring the manager down.
//
//   subtitles_host MODULE_DIR KEY     exits 0 when the service was obtained
#include <servicemgr/service_api.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: subtitles_host MODULE_DIR KEY\n");
    return 2;
  }
  service::ZOLServiceMrgInit();
  int status = 1;
  if (service::IServiceMgr* manager = service::ZOLServiceMrgAcqire()) {
    manager->Init(argv[1]);
    // The parameter object first, so that the service receives it when it is made.
    std::shared_ptr<service::IServiceParam> param = manager->GetServiceParam(argv[2]);
    std::shared_ptr<service::IService> svc = manager->GetService(argv[2]);
    if (svc) {
      std::shared_ptr<service::ISession> session = svc->CreateSessionShared(nullptr);
      const char* nick = svc->GetNick();
      std::printf("service \"%s\", session %s\n", nick != nullptr ? nick : "",
                  session ? "made" : "none");
      status = session ? 0 : 1;
    } else {
      std::printf("no service for %s\n", argv[2]);
    }
    // Sessions, services and parameter objects go before the last UnInit.
  }
  service::ZOLServiceMrgUnInit();
  return status;
}
