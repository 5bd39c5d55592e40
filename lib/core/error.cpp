#include "core/error.h"

namespace vh {

Error Error::wrap(std::string_view prefix, Error cause) {
  Error e(std::string(prefix) + cause.message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace vh
