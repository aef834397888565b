// svcmgr-host: a command-line host of the service manager library (see host_app.h).
#include <iostream>

#include "tools/svcmgr_host/host_app.h"
#include "tools/svcmgr_host/host_platform.h"

int main(int argc, char** argv) {
  return svcmgr_host::RunHost(svcmgr_host::platform::Utf8Arguments(argc, argv), std::cout,
                              std::cerr);
}
