#pragma once

#include <string>

// What the operating system says where a test expects its words; one
// definition per system (system_texts_posix.cpp, system_texts_windows.cpp).
namespace systemTexts {

// A file that does not exist in a directory that does not either.
std::string missingDirectory();

// A file that does not exist in a directory that does.
std::string missingFile();

// An empty path.
std::string emptyPath();

// Reading `dir`, a directory, as a file: the whole failure, operation and
// path included ("read /tmp: Is a directory" on Linux; Windows refuses to
// open it).
std::string directoryAsFile(const std::string& dir);

}  // namespace systemTexts
