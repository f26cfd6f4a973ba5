// makedb SQL-FILE OUTPUT: writes a new SQLite database made by the statements
// of SQL-FILE. An older OUTPUT is replaced only once the new file is complete.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/AppDBQuery.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makedb SQL-FILE OUTPUT\n");
    return 2;
  }
  std::string output = argv[2];
  std::string partial = output + ".partial";
  try {
    auto script = ReadFileBytes(argv[1]);
    if (!script) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    DeleteFile(partial);
    TDBConnection::CreateFromScript(partial, *script);
    if (!RenameFile(partial, output)) throw std::runtime_error("cannot replace " + output);
    return 0;
  } catch (const std::exception& e) {
    DeleteFile(partial);
    std::fprintf(stderr, "makedb: %s\n", e.what());
    return 1;
  }
}
