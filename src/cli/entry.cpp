#include "cli/entry.hpp"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/global_options.hpp"
#include "cli/usage.hpp"
#include "envfile/envfile.hpp"
#include "platform/platform.hpp"
#include "publish/options.hpp"
#include "publish/run.hpp"
#include "text/controls.hpp"

namespace cli {
namespace {

// Runs the command named by remaining[0] with the arguments after it.
void dispatch(std::string_view invocationPath, const globalOptions& globals,
              const std::vector<std::string>& remaining) {
  if (remaining.empty()) {
    printUsage(invocationPath);
    exitOnError(text::error("missing command: expected publish"));
  }
  const std::string& word = remaining.front();
  if (word == "help" || word == "-h" || word == "--help") {
    printUsage(invocationPath);  // whatever follows the word is ignored
    return;
  }
  if (word != "publish") {
    printUsage(invocationPath);
    exitOnError(text::error("unknown command: " + word));
  }
  auto opts = publish::parsePublishOptions({remaining.begin() + 1, remaining.end()});
  if (!opts) exitOnError(opts.error());
  exitOnError(publish::runPublish({globals.Profile, globals.EnvPath}, *opts));
}

int runCommand(int argc, char** argv) {
  // Some launchers start a program without even its own name.
  std::string_view invocationPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto globals = parseGlobalOptions(args);
  if (!globals) {
    if (globals.error().kind() == text::errorKind::helpRequest) {
      printUsage(invocationPath);
      return 0;
    }
    exitOnError(globals.error());
  }
  // The env file comes before the command word is even looked at, so that
  // a broken file fails every run that names it.
  if (!globals->Options.EnvPath.empty()) exitOnError(envfile::loadEnvFile(globals->Options.EnvPath));
  dispatch(invocationPath, globals->Options, globals->Remaining);
  return 0;
}

}  // namespace

void exitOnError(const text::status& outcome) {
  if (!outcome) exitOnError(outcome.error());
}

void exitOnError(const text::error& err) {
  // A message can carry a server's answer (or an argument, a path) as it
  // came. On a terminal its control characters are shown escaped, so that
  // the text can neither forge a line nor send the terminal commands; a
  // pipe or a file gets the bytes as they are.
  const bool terminal = platform::isTerminal(platform::outputStream::err);
  const std::string& message = err.message();
  platform::writeErr("Error: " + (terminal ? text::escapeControls(message) : message) + "\n");
  platform::exitProcess(1);
}

int run(int argc, char** argv) {
  // A reader that goes away must not turn the status into a signal.
  platform::ignoreBrokenPipe();
  try {
    return runCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    // A manifest larger than memory, say. Unwinding has freed what the run
    // held, so the error line can still be written, and the status stays 1
    // instead of an abort.
    exitOnError(text::error("out of memory"));
  }
}

}  // namespace cli
