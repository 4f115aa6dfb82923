#include <windows.h>

#include "platform/library.hpp"
#include "platform/platform.hpp"
#include "platform/wide_windows.hpp"

// Windows: a library is looked for in the system directory only, so that a
// file of the same name beside the program or in the working directory is
// never taken for it.
namespace platform {
namespace {

text::error loadError(const std::string& name, DWORD err) {
  return text::error("load " + name + ": " + systemErrorText(static_cast<int>(err)));
}

}  // namespace

text::result<sharedLibrary> sharedLibrary::open(const std::string& name) {
  HMODULE handle = LoadLibraryExW(widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) return text::fail(loadError(name, GetLastError()));
  return sharedLibrary(reinterpret_cast<void*>(handle), name);
}

text::result<void*> sharedLibrary::find(const char* symbol) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(Handle), symbol);
  if (address == nullptr) return text::fail(loadError(Name, GetLastError()));
  return reinterpret_cast<void*>(address);
}

text::status loadLateLibrary(const std::string& name) {
  auto loaded = sharedLibrary::open(name);
  if (!loaded) return text::fail(std::move(loaded.error()));
  return {};
}

text::status loadDelayedLibraries() {
  for (const char* name : {"secur32.dll", "crypt32.dll"}) {
    if (auto loaded = loadLateLibrary(name); !loaded) return loaded;
  }
  return {};
}

}  // namespace platform
