/*
 * Parses command-line options into variables owned by the caller. Registration pairs a name with a
 * variable's address; parsing then walks the arguments from the front, looks each name up,
 * converts its value by the variable's type and writes it through the pointer. Options must
 * therefore be registered before parsing, and the variables must still exist then. Parsing stops
 * at the first word that is not an option or at the first error, and what remains is returned as
 * the positional arguments.
 */
#include "options/parser.hpp"

#include <array>
#include <utility>

#include "options/duration.hpp"
#include "text/quote.hpp"

namespace options {
namespace {

constexpr std::array<std::string_view, 6> kTrueWords{"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> kFalseWords{"0", "f", "F", "FALSE", "false", "False"};

text::error needsArgument(std::string_view name) {
  return text::error("flag needs an argument: -" + std::string(name));
}

text::error notDefined(std::string_view name) {
  // Reached only when the lookup found nothing, so a registered "h" or "help" works as an ordinary
  // option. The separate kind lets a caller tell a help request from a mistake.
  if (name == "h" || name == "help") {
    return text::error("flag: help requested", text::errorKind::helpRequest);
  }
  return text::error("flag provided but not defined: -" + std::string(name));
}

// "<prefix><quoted value><middle><name>: <reason>", the shape of both
// conversion messages.
text::error invalidValue(std::string_view prefix, std::string_view value, std::string_view middle,
                         std::string_view name, const text::error& reason) {
  std::string message(prefix);
  text::appendQuoted(message, value);
  message.append(middle).append(name).append(": ").append(reason.message());
  return text::error(std::move(message));
}

// Converts `value` and stores it in the variable; one overload per kind.
text::status store(std::string* variable, std::string_view, std::string_view value) {
  *variable = std::string(value);  // a text value is taken as written and never fails
  return {};
}

text::status store(std::chrono::nanoseconds* variable, std::string_view name, std::string_view value) {
  auto parsed = parseDuration(value);
  // Returns before the assignment, so a bad value leaves the variable as it was.
  if (!parsed) return text::fail(invalidValue("invalid value ", value, " for flag -", name, parsed.error()));
  *variable = *parsed;
  return {};
}

text::status store(bool* variable, std::string_view name, std::string_view value) {
  auto parsed = parseBool(value);
  if (!parsed)
    return text::fail(invalidValue("invalid boolean value ", value, " for -", name, parsed.error()));
  *variable = *parsed;
  return {};
}

}  // namespace

text::result<bool> parseBool(std::string_view text) {
  for (auto word : kTrueWords) {
    if (text == word) return true;
  }
  for (auto word : kFalseWords) {
    if (text == word) return false;
  }
  return text::fail("parse error");
}

void optionSet::addText(std::string name, std::string& variable) {
  Options.push_back({std::move(name), &variable});
}

void optionSet::addDuration(std::string name, std::chrono::nanoseconds& variable) {
  Options.push_back({std::move(name), &variable});
}

void optionSet::addBool(std::string name, bool& variable) { Options.push_back({std::move(name), &variable}); }

// The first match wins: if a name is registered twice, the later entry is never reached.
const optionSet::option* optionSet::find(std::string_view name) const {
  for (const auto& opt : Options) {
    if (opt.Name == name) return &opt;
  }
  return nullptr;
}

// Values are stored as they are met, so when a later argument fails, the variables set by earlier
// ones keep their new values. A repeated option overwrites its previous value.
text::result<std::vector<std::string>> optionSet::parse(const std::vector<std::string>& args) const {
  std::size_t next = 0;
  while (next < args.size()) {
    std::string_view arg = args[next];
    // The empty text, a lone "-" and any word without a dash end the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++next;
      break;
    }
    // One or two dashes mean the same: "-x" and "--x" both leave "x". The checks above ensure that
    // the body has at least one character, which front() needs.
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.front() == '-' || body.front() == '=') {
      return text::fail("bad flag syntax: " + std::string(arg));
    }
    ++next;
    std::string_view name = body;
    std::string_view value;
    bool hasValue = false;
    // Only the first '=' splits: "-a=b=c" gives the name "a" and the value "b=c". With "-a=" the
    // value is empty but still counts as given.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    // The lookup comes first: an unknown name fails before any value is sought.
    const option* opt = find(name);
    if (opt == nullptr) return text::fail(notDefined(name));
    // A boolean with an attached value, such as "-v=false", goes on to the conversion below.
    if (auto* flag = std::get_if<bool*>(&opt->Variable); flag != nullptr && !hasValue) {
      **flag = true;  // a boolean never takes the next argument as its value
      continue;
    }
    if (!hasValue) {
      if (next == args.size()) return text::fail(needsArgument(name));
      value = args[next++];  // taken whatever it looks like, even "--"
    }
    auto stored = std::visit([&](auto* variable) { return store(variable, name, value); }, opt->Variable);
    if (!stored) return text::fail(stored.error());
  }
  // `next` is just past "--" if that ended the options, otherwise at the word that stopped the
  // loop, which is kept.
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
}

}  // namespace options
