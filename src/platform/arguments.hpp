#pragma once

#include <string>
#include <vector>

namespace platform {

// The process arguments as UTF-8, from the UTF-16 ones that Windows hands to
// wmain; the entry point of the Windows build passes them on as argc/argv.
class narrowArguments {
 public:
  // Converts argv[0] to argv[argc - 1]; an unpaired surrogate becomes U+FFFD.
  narrowArguments(int argc, wchar_t** argv);

  // The number of arguments, as argc.
  int count() const { return static_cast<int>(Values.size()); }

  // The arguments as argv: count() pointers followed by a null pointer,
  // valid while this object lives.
  char** values() { return Pointers.data(); }

 private:
  std::vector<std::string> Values;
  std::vector<char*> Pointers;
};

}  // namespace platform
