#pragma once
// A release given to a share of installs first. Each install keeps an identifier of its own,
// made once at random and never sent anywhere; whether it takes a release follows from that
// identifier and the release's version alone, so every start decides alike, and a share that
// rises only adds installs. The version takes part so that the same installs are not the first
// to meet every release.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::update {

// The identifier's form: 32 lower-case hex digits (128 random bits).
inline constexpr std::size_t installIdDigits = 32;

// Where an install keeps it: in the bookkeeping folder, where no archive may write.
std::string installIdPath(std::string_view installDir);

// The identifier kept in the install; one is made and kept (temporary, then rename) when there
// is none, or when what is there is not of the identifier's form. An error when it cannot be
// kept: an install that would draw a new identifier at every start must not take part.
Result<std::string> installIdentifier(std::string_view installDir, platform::FileSystem& files);

// The install's place for `version`: 0 to 9999, evenly spread over identifiers.
int rolloutBucket(std::string_view installId, std::string_view version);
// True when an install of that identifier takes `version` at a share of `percent` (1 to 100).
bool withinRollout(std::string_view installId, std::string_view version, std::int64_t percent);

// A signed share outside 1 to 100 is refused: a release offered to nobody is not published.
Status requireRolloutPercent(std::int64_t percent);

}  // namespace vh::update
