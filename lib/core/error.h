#pragma once
// Errors are values: a message text and an optional cause that stays attached when a layer
// wraps it, putting its own context in front of the cause's text. Nothing throws across a
// module boundary.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vh {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // prefix + cause's text, with the cause kept: how a layer adds its context to a failure.
  static Error wrap(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace vh
