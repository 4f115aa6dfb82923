// Runs a program with a program name (argv[0]) of the caller's choosing, as
// the end-to-end tests do on other systems with execve: under wine a script
// in between would replace it with the program's path.
//
// Usage: orvanta-launch.exe PROGRAM ARGV0 [ARGS...]
// The standard handles are passed on; the exit status is the program's, or
// 126 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// argv[0] as the C runtime reads it back: up to the first blank, or between
// quotes taken literally (backslashes do not escape there).
std::wstring programName(const wchar_t* name) {
  std::wstring text(name);
  if (!text.empty() && text.find_first_of(L" \t") == std::wstring::npos) return text;
  return L"\"" + text + L"\"";
}

// Any other argument, quoted so that CommandLineToArgvW and the C runtime
// give it back unchanged.
std::wstring quoted(const wchar_t* arg) {
  std::wstring text(arg);
  if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring::npos) return text;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: orvanta-launch PROGRAM ARGV0 [ARGS...]\n", stderr);
    return 126;
  }
  std::wstring commandLine = programName(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += L" " + quoted(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Under a loaded wineserver, starting a process now and then fails with
  // ERROR_INTERNAL_ERROR (seen once in a CI run among thousands of starts);
  // it starts on a second try. Any other failure is reported at once.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    Sleep(200);
  }
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "orvanta-launch: cannot start the program (error %lu)\n", error);
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 126;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
