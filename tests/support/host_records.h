// Reads back the calls the resource monitor stand-in recorded.
#ifndef TESTS_SUPPORT_HOST_RECORDS_H_
#define TESTS_SUPPORT_HOST_RECORDS_H_

#include <string>
#include <vector>

namespace testing_support {

struct VigiloCall {
  int call = 0;  // kVigiloCreate, kVigiloDestroy, kVigiloAdd, kVigiloRemove
  int level = 0;
  std::string name;
  void* resource = nullptr;
};

std::vector<VigiloCall> VigiloCalls();  // the journal: the first calls since the reset
int VigiloCount(int call);              // how many calls of that kind since the reset
int VigiloLiveCount();                  // resources added and not yet removed
void VigiloReset();
// Managers alive in the process: each keeps one resource monitor open for its life.
int ManagersAlive();

}  // namespace testing_support

#endif  // TESTS_SUPPORT_HOST_RECORDS_H_
