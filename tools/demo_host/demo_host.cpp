// A minimal host of the manager library: the calls a host application makes, in order,
// with what each returned. The manager logs to standard error unless TESSEL_LOG_FILE
// names a file.
//
//   demo_host [MODULE_DIR]     MODULE_DIR defaults to "modules" beside this program
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "service_api.h"

namespace {

std::string DefaultModuleDir(const char* argv0) {
  std::error_code error;
  std::filesystem::path program = std::filesystem::absolute(std::filesystem::u8path(argv0), error);
  if (error) program = std::filesystem::u8path(argv0);
  auto text = (program.parent_path() / "modules").u8string();
  return std::string(text.begin(), text.end());
}

int Run(const std::string& moduleDir) {
  std::printf("ZOLServiceMrgInit() = %d\n", service::ZOLServiceMrgInit());
  service::IServiceMgr* manager = service::ZOLServiceMrgAcqire();
  std::printf("ZOLServiceMrgAcqire() = %s\n", manager != nullptr ? "manager" : "null");
  int status = 0;
  if (manager == nullptr) {
    status = 1;
  } else {
    std::printf("Init(\"%s\") = %d\n", moduleDir.c_str(), manager->Init(moduleDir.c_str()));
    std::shared_ptr<service::IService> playback =
        manager->GetService(service::PlaybackServiceGuid);
    if (playback) {
      const char* nick = playback->GetNick();
      std::printf("GetService(%s) = service \"%s\"\n", service::PlaybackServiceGuid,
                  nick != nullptr ? nick : "(no nick)");
    } else {
      std::printf("GetService(%s) = null\n", service::PlaybackServiceGuid);
    }
  }
  std::printf("ZOLServiceMrgUnInit() = %d\n", service::ZOLServiceMrgUnInit());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: demo_host [MODULE_DIR]\n");
    return 2;
  }
  // Unbuffered, so the program's lines and the manager's log keep their order.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  try {
    const std::string moduleDir = argc == 2 ? argv[1] : DefaultModuleDir(argv[0]);
    return Run(moduleDir);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo_host: %s\n", error.what());
    return 1;
  }
}
