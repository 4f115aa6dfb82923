#pragma once

#include <string>
#include <string_view>

namespace cli {

// The program name shown in the usage text: the last element of the
// invocation path read as a Windows path ("\" and "/" both separate, a volume
// name such as "C:" or "\\host\share" is dropped). "" gives "."; a path with
// no element left gives "\".
std::string programName(std::string_view invocationPath);

}  // namespace cli
