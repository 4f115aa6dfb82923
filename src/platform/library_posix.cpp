#include <dlfcn.h>

#include "platform/library.hpp"

namespace platform {
namespace {

// The loader's text for the last failure; it keeps one per thread and
// forgets it once read.
std::string loaderReason() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown failure";
}

text::error loadError(const std::string& name, const std::string& reason) {
  return text::error("load " + name + ": " + reason);
}

}  // namespace

text::result<sharedLibrary> sharedLibrary::open(const std::string& name) {
  // Lazy binding: a library as large as libcrypto and what it pulls in has
  // thousands of functions; only the few a run calls are worth resolving.
  // Local: its symbols do not take the place of anything else's.
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return text::fail(loadError(name, loaderReason()));
  return sharedLibrary(handle, name);
}

text::result<void*> sharedLibrary::find(const char* symbol) const {
  dlerror();  // a null symbol is legal; only the loader's text tells failure apart
  void* address = dlsym(Handle, symbol);
  if (address == nullptr) {
    const char* reason = dlerror();
    if (reason != nullptr) return text::fail(loadError(Name, reason));
  }
  return address;
}

}  // namespace platform
