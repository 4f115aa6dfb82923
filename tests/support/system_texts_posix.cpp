/*
 * Fixed wordings for POSIX systems, where a missing directory, a missing file and an empty path
 * give the same text.
 */
#include "support/system_texts.hpp"

namespace systemTexts {

std::string missingDirectory() { return "No such file or directory"; }
std::string missingFile() { return "No such file or directory"; }
std::string emptyPath() { return "No such file or directory"; }
std::string directoryAsFile(const std::string& dir) { return "read " + dir + ": Is a directory"; }

}  // namespace systemTexts
