// MD5 sums worked out in the test itself, independent of the hash tool the
// code under test runs, so that a wrong sum from that tool is caught.
#pragma once

#include <string>

// Lower-case hex, as the hash tool prints it and the archive rows store it.
std::string MD5Of(const std::string& bytes);
// An unreadable file counts as empty.
std::string MD5OfFile(const std::string& path);
