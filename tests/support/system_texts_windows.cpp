#include <windows.h>

#include "platform/platform.hpp"
#include "support/system_texts.hpp"

// The texts come from the system's message table, as the program's do, so
// the expectations hold on Windows and under wine, whose wording differs.
namespace systemTexts {

std::string missingDirectory() { return platform::systemErrorText(ERROR_PATH_NOT_FOUND); }
std::string missingFile() { return platform::systemErrorText(ERROR_FILE_NOT_FOUND); }
std::string emptyPath() { return platform::systemErrorText(ERROR_PATH_NOT_FOUND); }
std::string directoryAsFile(const std::string& dir) {
  return "open " + dir + ": " + platform::systemErrorText(ERROR_ACCESS_DENIED);
}

}  // namespace systemTexts
