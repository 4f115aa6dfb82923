#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/error.hpp"

namespace platform {

// A shared library loaded while the program runs, found by the system
// loader's own search (a file name such as "libssl.so.3", or a path). A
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

// Finds functions of a library one after the other, each into a pointer of
// the function's own type, and keeps the first failure:
//   functionBinder(lib).bind(f.Open, "open_thing").bind(f.Close, "close_thing").status()
class functionBinder {
 public:
  explicit functionBinder(const sharedLibrary& library) : Library(library) {}

  // Stores the address of `symbol` in `slot`, unless an earlier one failed.
  template <typename F>
  functionBinder& bind(F*& slot, const char* symbol) {
    if (!Failure) {
      auto address = Library.find(symbol);
      // The loader gives every symbol as an object pointer; POSIX
      // guarantees that it converts back to the function it names.
      if (address)
        slot = reinterpret_cast<F*>(*address);
      else
        Failure = address.error();
    }
    return *this;
  }

  // Success when every function was found, else the first failure.
  text::status status() const {
    if (Failure) return std::unexpected(*Failure);
    return {};
  }

 private:
  const sharedLibrary& Library;
  std::optional<text::error> Failure;
};

// Windows: the system libraries that only some runs need are imported late,
// at the first call of one of their functions (secur32.dll and crypt32.dll
// for TLS, ws2_32.dll for sockets, normaliz.dll for host names beyond
// ASCII), so that --help or a dry run loads none of them. Before the first
// call, the caller loads the library here: one that cannot be loaded then
// fails as a value, "load <library>: <the system's words>", instead of in
// the late import's helper, which could only raise an exception.
text::status loadLateLibrary(const std::string& name);
// The libraries TLS needs, each by loadLateLibrary.
text::status loadDelayedLibraries();

}  // namespace platform
