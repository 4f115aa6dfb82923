#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace text {

// What an error stands for, so that callers can tell special failures apart
// without looking at their text.
enum class errorKind {
  plain,        // an ordinary failure
  helpRequest,  // the user asked for help ("-h", "--help", ...)
  endOfInput,   // nothing but white space was left where a value should start
};

// A failure as a value: a message, a kind and, when a layer added context,
// the error it wraps (its cause), which stays reachable.
class error {
 public:
  explicit error(std::string message, errorKind kind = errorKind::plain);

  // The full message, context prefixes included.
  const std::string& message() const { return Message; }
  errorKind kind() const { return Kind; }
  // The wrapped error, or nullptr when this error stands alone.
  const error* cause() const { return Cause.get(); }

 private:
  friend error wrap(std::string_view context, error cause);
  std::string Message;
  errorKind Kind;
  std::shared_ptr<const error> Cause;
};

// Adds context: the message becomes "<context>: <cause message>" and the cause
// stays reachable through cause(). The kind of the new error is plain.
error wrap(std::string_view context, error cause);

// The error at the end of the cause chain.
const error& rootCause(const error& err);

template <typename T>
using result = std::expected<T, error>;

// Success without a value, or an error.
using status = std::expected<void, error>;

// Shorthand for returning a failure: `return fail("missing env key");`
inline std::unexpected<error> fail(std::string message, errorKind kind = errorKind::plain) {
  return std::unexpected<error>(error(std::move(message), kind));
}
inline std::unexpected<error> fail(error err) { return std::unexpected<error>(std::move(err)); }

}  // namespace text
