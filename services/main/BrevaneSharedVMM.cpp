/*
 * Sets the shared file modes first, then runs SharedVMServiceMain with the arguments after the
 * program name.
 */
#include <string>
#include <vector>

#include "platform/Rights.h"
#include "services/BrevaneSharedVMCtrl.h"

int main(int argc, char** argv) {
  UseSharedFileModes();
  return SharedVMServiceMain(std::vector<std::string>(argv + 1, argv + argc));
}
