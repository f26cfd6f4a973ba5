#include <string>
#include <vector>

#include "platform/Rights.h"
#include "worker/WorkerProcess.h"

// argv[0] is dropped, so argc 1 gives an empty vector.
int main(int argc, char** argv) {
  UseSharedFileModes();
  return WorkerMain(std::vector<std::string>(argv + 1, argv + argc));
}
