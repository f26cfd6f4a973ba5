// BrevaneService: the worker supervisor service.
#include <string>
#include <vector>

#include "services/BrevaneServiceHandler.h"

int main(int argc, char** argv) { return RunBrevaneService(std::vector<std::string>(argv + 1, argv + argc)); }
