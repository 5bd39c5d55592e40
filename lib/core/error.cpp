/*
 * Joins prefix and cause text directly, so the prefix brings its own separator.
 */
#include "core/error.h"

namespace vh {

Error Error::wrap(std::string_view prefix, const Error& cause) { return Error(std::string(prefix) + cause.message()); }

}  // namespace vh
