/*
 * Turns the words after the publish command into a publishOptions value. Defaults are filled in
 * first and then bound to the flags, so a flag beats the environment, and the environment beats
 * the built-in URL.
 */
#include "publish/options.hpp"

#include "options/parser.hpp"
#include "platform/platform.hpp"
#include "text/trim.hpp"

namespace publish {
namespace {

constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(15);

std::string joinArguments(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(args[i]);
  }
  return joined;
}

}  // namespace

text::result<publishOptions> parsePublishOptions(const std::vector<std::string>& args) {
  // The environment is read now, after any env file has been loaded.
  publishOptions opts{
      .ManifestPath = "orvanta-trigger.json",
      .BaseURL = envOrDefault("ORVANTA_BASE_URL", kBuiltinBaseURL),
      .Timeout = kDefaultTimeout,
      .DryRun = false,
  };
  options::optionSet set;
  set.addText("manifest", opts.ManifestPath);
  set.addText("base-url", opts.BaseURL);
  set.addDuration("timeout", opts.Timeout);
  set.addBool("dry-run", opts.DryRun);
  auto remaining = set.parse(args);
  if (!remaining) return text::fail(remaining.error());
  // Words that parse did not take as options are refused, not ignored: "a" and "b" end the message
  // with "a b".
  if (!remaining->empty()) {
    return text::fail("unexpected arguments for publish: " + joinArguments(*remaining));
  }
  return opts;
}

std::string envOrDefault(const std::string& key, std::string_view fallback) {
  // trim returns only a view, so the text is copied while getEnv's result still exists.
  std::string value(text::trim(platform::getEnv(key)));
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace publish
