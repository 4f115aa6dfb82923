#include "platform/arguments.hpp"
#include "platform/wide_windows.hpp"

namespace platform {

narrowArguments::narrowArguments(int argc, wchar_t** argv) {
  Values.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) Values.push_back(narrow(argv[i] != nullptr ? argv[i] : L""));
  // Pointers into Values, taken after it stopped growing.
  for (auto& value : Values) Pointers.push_back(value.data());
  Pointers.push_back(nullptr);
}

}  // namespace platform
