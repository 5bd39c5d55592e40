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

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace vh

// How errors travel up: the error of a Status or Result expression is returned from the
// calling function unchanged, else the code goes on.
//   VH_TRY(makeDirs(path));                          // a Status
//   VH_TRY_ASSIGN(file, File::openRead(path));       // declares `file`, the Result's value
#define VH_TRY(expression)                                   \
  do {                                                       \
    if (auto vh_try_result = (expression); !vh_try_result) { \
      return ::vh::fail(std::move(vh_try_result).error());   \
    }                                                        \
  } while (false)

#define VH_TRY_ASSIGN(name, expression)                                    \
  auto vh_try_##name = (expression);                                       \
  if (!vh_try_##name) return ::vh::fail(std::move(vh_try_##name).error()); \
  auto name = std::move(*vh_try_##name)
