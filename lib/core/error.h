#pragma once
// Errors are values: a message text that a layer may prefix with its own context.
// Nothing reads an error but its text, so that is all it holds. Nothing throws across a
// module boundary.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vh {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // prefix + cause's text: how a layer adds its context to a failure.
  static Error wrap(std::string_view prefix, const Error& cause);

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace vh
