// Child processes: one program started with an argument vector (never through
// a shell), its standard output and standard error read from one pipe, and
// its exit code.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class TChildInput {
  Closed,     // a pipe whose writing end is closed at once: the child reads end of input
  Inherited,  // the caller's own standard input
  Bytes,      // a pipe that receives TChildProcess::InputBytes, then end of input
};

struct TChildProcess {
  std::string Program;                 // a path, or a bare name searched on PATH
  std::vector<std::string> Arguments;  // argv[1..], each passed exactly as it stands
  std::string WorkingFolder;           // empty: the caller's current folder
  TChildInput Input = TChildInput::Closed;
  std::string InputBytes;
  size_t ChunkSize = 4096;             // the most bytes one read hands on
};

struct TChildResult {
  bool Started = false;
  std::string StartError;  // why the program did not start
  // The child's exit status; 128 + the signal number when a signal ended it;
  // 0 when it did not start.
  int ExitCode = 0;
  bool InputFailed = false;  // the child did not take all of InputBytes
  std::string Output;        // every byte read, when no chunk handler is given
};

using TChunkHandler = std::function<void(const std::string& chunk)>;

// Runs the program and waits until it has ended and its output pipe has
// reached end of file. With a handler, each chunk goes to it as soon as it is
// read and nothing is collected. Every descriptor that we open is
// close-on-exec; the child gets only its standard input, output and error.
// SIGPIPE is ignored in this process (a child that stops reading must not end
// us) and restored to its default in the child.
TChildResult RunChildProcess(const TChildProcess& request, const TChunkHandler& onChunk = {});

// Starts the program with the caller's standard handles and does not wait; a
// background thread reaps it. Answers false with the reason when it did not start.
bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& error);
