/*
 * Builds errors and links each to the one it wraps.
 */
#include "text/error.hpp"

namespace text {

error::error(std::string message, errorKind kind) : Message(std::move(message)), Kind(kind) {}

error wrap(std::string_view context, error cause) {
  std::string message;
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  error wrapped(std::move(message));
  // Moved only now, because the message above is built from cause's own text.
  wrapped.Cause = std::make_shared<const error>(std::move(cause));
  return wrapped;
}

// The result is err itself or an error its chain owns, so do not keep it past err.
const error& rootCause(const error& err) {
  const error* current = &err;
  while (current->cause() != nullptr) current = current->cause();
  return *current;
}

}  // namespace text
