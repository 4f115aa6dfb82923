#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace platform {

// A shared library loaded while the program runs, found by the system
// loader's own search (a file name such as "libcurl.so.4", or a path). A
// library once loaded stays loaded until the process ends: libraries that
// register exit handlers of their own (a TLS library does) must not be
// unmapped before those run, and the loader keeps one copy however often a
// name is opened. The object is a handle that may be copied freely.
class sharedLibrary {
 public:
  // Loads `name` and what it depends on. Failures read
  // "load <name>: <the loader's reason>".
  static text::result<sharedLibrary> open(const std::string& name);

  // The address of the function or object `symbol`. Failures read
  // "load <name>: <the loader's reason>" (the reason names the symbol).
  text::result<void*> find(const char* symbol) const;

  // The name the library was opened by.
  const std::string& name() const { return Name; }

 private:
  sharedLibrary(void* handle, std::string name) : Handle(handle), Name(std::move(name)) {}
  void* Handle = nullptr;
  std::string Name;
};

// Looks up `symbol` in `library` as a pointer to the function type `F`.
template <typename F>
text::result<F*> findFunction(const sharedLibrary& library, const char* symbol) {
  auto address = library.find(symbol);
  if (!address) return std::unexpected(address.error());
  // The loader gives every symbol as an object pointer; POSIX guarantees
  // that it converts back to the function it names.
  return reinterpret_cast<F*>(*address);
}

}  // namespace platform
