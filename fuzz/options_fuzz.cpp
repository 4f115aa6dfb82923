// Fuzzes the option parser and the duration syntax. The input is an
// argument list, its arguments separated by NUL bytes. Invariants checked:
// - every argument, and the whole input, reads as a duration exactly as a
//   reference reading with 128-bit sums does: the same value, or a failure
//   with "parse error" in both;
// - parsing the list over a table of text, duration and boolean options
//   gives what a reference parser written from the option rules gives:
//   the same remaining arguments and values, or exactly one error with the
//   same message (and the help-request kind for "-h" and "-help").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options/duration.hpp"
#include "options/parser.hpp"
#include "text/quote.hpp"

namespace {

// A broken invariant names its line before the run stops.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

using wide = __int128;
constexpr wide kLimit = wide{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<wide> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return wide{60} * 1000000000;
  if (unit == "h") return wide{3600} * 1000000000;
  return std::nullopt;
}

// One element at the front of `s` in nanoseconds, or nullopt when it breaks
// the syntax or a bound. Integer digits are summed in 128 bits; the fraction
// is the one part computed in double precision, as the syntax prescribes.
std::optional<wide> referenceElement(std::string_view& s) {
  std::size_t i = 0;
  wide whole = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    whole = whole * 10 + (s[i] - '0');
    if (whole > kLimit) return std::nullopt;
  }
  const bool hasInt = i > 0;
  std::uint64_t fraction = 0;
  double scale = 1;
  bool hasFraction = false;
  if (i < s.size() && s[i] == '.') {
    bool full = false;
    for (++i; i < s.size() && isDigit(s[i]); ++i) {
      hasFraction = true;
      const wide next = wide{fraction} * 10 + (s[i] - '0');
      full = full || next > kLimit;  // later digits are read and ignored
      if (full) continue;
      fraction = static_cast<std::uint64_t>(next);
      scale *= 10;
    }
  }
  if (!hasInt && !hasFraction) return std::nullopt;
  std::size_t unitEnd = i;
  while (unitEnd < s.size() && s[unitEnd] != '.' && !isDigit(s[unitEnd])) ++unitEnd;
  auto unit = unitNanoseconds(s.substr(i, unitEnd - i));
  if (!unit) return std::nullopt;
  s.remove_prefix(unitEnd);
  wide value = whole * *unit;
  if (value > kLimit) return std::nullopt;
  if (fraction > 0)
    value += static_cast<wide>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
  if (value > kLimit) return std::nullopt;
  return value;
}

std::optional<std::int64_t> referenceDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  wide total = 0;
  while (!s.empty()) {
    if (!isDigit(s[0]) && s[0] != '.') return std::nullopt;
    auto element = referenceElement(s);
    if (!element) return std::nullopt;
    total += *element;
    if (total > kLimit) return std::nullopt;
  }
  if (negative) total = -total;
  if (total > kLimit - 1) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

void checkDuration(std::string_view s) {
  auto got = options::parseDuration(s);
  auto want = referenceDuration(s);
  check(got.has_value() == want.has_value());
  if (got) {
    check(got->count() == *want);
  } else {
    check(got.error().message() == "parse error");
  }
}

// ---- Reference option parser --------------------------------------------

struct values {
  std::string Profile = "default";
  std::string Empty;
  std::chrono::nanoseconds Timeout{15};
  bool DryRun = false;
  bool operator==(const values&) const = default;
};

struct outcome {
  std::vector<std::string> Rest;
  std::string Error;  // empty on success
  bool Help = false;
};

std::optional<bool> referenceBool(std::string_view v) {
  for (std::string_view w : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == w) return true;
  for (std::string_view w : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == w) return false;
  return std::nullopt;
}

// One option with its value (when it has one) stored; an error message
// otherwise.
std::string referenceStore(values& v, std::string_view name, std::string_view value) {
  if (name == "profile") v.Profile = value;
  if (name == "x") v.Empty = value;
  if (name == "timeout" || name == "t") {
    auto d = referenceDuration(value);
    if (!d)
      return "invalid value " + text::quote(value) + " for flag -" + std::string(name) + ": parse error";
    v.Timeout = std::chrono::nanoseconds{*d};
  }
  if (name == "dry-run") {
    auto b = referenceBool(value);
    if (!b)
      return "invalid boolean value " + text::quote(value) + " for -" + std::string(name) + ": parse error";
    v.DryRun = *b;
  }
  return {};
}

outcome referenceParse(const std::vector<std::string>& args, values& v) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    if (s == "--") return {{args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end()}, {}, false};
    std::string_view body = std::string_view(s).substr(s[1] == '-' ? 2 : 1);
    if (body[0] == '-' || body[0] == '=') return {{}, "bad flag syntax: " + s, false};
    std::size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    bool known = name == "profile" || name == "x" || name == "timeout" || name == "t" || name == "dry-run";
    if (!known && (name == "h" || name == "help")) return {{}, "flag: help requested", true};
    if (!known) return {{}, "flag provided but not defined: -" + std::string(name), false};
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else if (name == "dry-run") {
      v.DryRun = true;
      continue;
    } else if (i + 1 == args.size()) {
      return {{}, "flag needs an argument: -" + std::string(name), false};
    } else {
      value = args[++i];
    }
    if (auto error = referenceStore(v, name, value); !error.empty()) return {{}, error, false};
  }
  return {{args.begin() + static_cast<std::ptrdiff_t>(i), args.end()}, {}, false};
}

void checkOptions(const std::vector<std::string>& args) {
  values got;
  options::optionSet set;
  set.addText("profile", got.Profile);
  set.addText("x", got.Empty);
  set.addDuration("timeout", got.Timeout);
  set.addDuration("t", got.Timeout);
  set.addBool("dry-run", got.DryRun);
  auto result = set.parse(args);
  values want;
  outcome expected = referenceParse(args, want);
  check(result.has_value() == expected.Error.empty());
  if (!result) {
    check(result.error().message() == expected.Error);
    check((result.error().kind() == text::errorKind::helpRequest) == expected.Help);
    return;
  }
  check(*result == expected.Rest);
  check(got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t pos = 0;;) {
    std::size_t nul = input.find('\0', pos);
    args.emplace_back(input.substr(pos, nul - pos));
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  checkDuration(input);
  for (const auto& arg : args) checkDuration(arg);
  checkOptions(args);
  return 0;
}
