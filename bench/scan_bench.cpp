// In-process timings of the JSON reader on one manifest file: the syntax
// pass alone, then the whole load (scan, bind, trailing check, validation).
// Usage: scan_bench FILE [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/scanner.hpp"
#include "manifest/manifest.hpp"
#include "platform/platform.hpp"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Keeps the shortest round, in seconds, because interruptions from other work can only lengthen a
// run.
template <typename F>
double best(int rounds, F&& body) {
  // Larger than a real round, so the first one replaces it; with zero or negative rounds it is
  // returned as it stands.
  double fastest = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    fastest = std::min(fastest, seconds(std::chrono::steady_clock::now() - start));
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto content = platform::readFile(argv[1]);
  if (!content) {
    std::fprintf(stderr, "%s\n", content.error().message().c_str());
    return 1;
  }
  // Decimal megabytes: 5,000,000 bytes give 5.0, and a best time of 0.010 s then prints as 10.00
  // ms and 500 MB/s.
  const double mb = static_cast<double>(content->size()) / 1e6;
  std::string outcome;
  const double scan = best(rounds, [&] {
    auto r = json::detail::scan(*content, 0, json::detail::scanMode::stream);
    // Overwritten each round, so the last round's result is printed; a failed scan still gets a
    // timing line, with its message in the parentheses.
    outcome = r ? "ok" : r.error().message();
  });
  std::printf("scan:  %8.1f MB  %8.2f ms  %8.0f MB/s  (%s)\n", mb, scan * 1e3, mb / scan, outcome.c_str());
  const double load = best(rounds, [&] {
    // Takes the path, not the bytes held in content, and m is destroyed before the clock stops, so
    // its cleanup is timed too.
    auto m = manifest::loadManifest(argv[1]);
    outcome = m ? std::to_string(m->MethodsOfInvocation->size()) + " methods" : m.error().message();
  });
  std::printf("load:  %8.1f MB  %8.2f ms  %8.0f MB/s  (%s)\n", mb, load * 1e3, mb / load, outcome.c_str());
  return 0;
}
