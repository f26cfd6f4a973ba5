#include <string>
#include <vector>

#include "worker/WorkerProcess.h"

int main(int argc, char** argv) { return WorkerMain(std::vector<std::string>(argv + 1, argv + argc)); }
