#pragma once
// The launcher's whole update: signed manifest, version decision, download, extraction,
// version record. One call per launcher start.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::launcher {

struct UpdateOutcome {
  bool updated = false;
  std::string version;          // the manifest's version where the outcome carries one
  std::optional<Error> error;   // set on failure; then `updated` and `version` are not used
};

// Time limits of the two clients, each per request: the two documents, then the archive.
struct UpdateTimeouts {
  std::chrono::nanoseconds documents = std::chrono::seconds(4);
  std::chrono::nanoseconds archive = std::chrono::seconds(300);
};

// Every failure ends the update at once with one error; nothing is retried or rolled back.
// A failed run may leave the staging folder ".update_stage" in the install folder.
UpdateOutcome runUpdate(std::string_view manifestUrl, std::string_view publicKey, std::string_view installDir,
                        const UpdateTimeouts& timeouts = {});

// The prefix of the manifest URL that an archive path beginning with "/" is resolved against.
std::string deriveBaseUrl(std::string_view manifestUrl);

}  // namespace vh::launcher
