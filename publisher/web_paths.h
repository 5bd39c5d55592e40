#pragma once
// Where publish puts a release's files below the web root, and the archive URL that makes the
// launcher ask for exactly the file placed there.

#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::release {

// Refuses a path below the web root that could land elsewhere or be served otherwise:
// empty, absolute ("/x", "C:x"), a backslash, an empty, "." or ".." element, an element
// starting with a dot (the hosting configuration never serves hidden files), a character a
// URL would carry escaped (anything but ASCII letters, digits and - . _ ~), or a name Windows
// would misread. `what` names the option in the message ("-manifest-path").
Status checkWebPath(std::string_view what, std::string_view path);

// The folder below the web root (""  for the root itself, else "/"-separated without an
// ending "/") that the launcher resolves an archive path beginning with "/" against, for a
// manifest published at `manifestPath` below a web root served at a host's root (or at a
// prefix without an "api" element): the launcher's own deriveBaseUrl over such a URL. Fails
// when the launcher would resolve against the manifest file itself (a manifest URL with
// neither "/api/" in it nor ending in "/manifest.json").
Result<std::string> archiveBaseFolder(std::string_view manifestPath);

// The manifest's archive URL for `archivePath` below the web root: "/" and the part below
// archiveBaseFolder(manifestPath), checked with the launcher's own resolution to name exactly
// that file. Fails, saying where archives must go, for an archive outside that folder, or one
// that is the manifest, its signature, or a folder above either.
Result<std::string> archiveUrlFor(std::string_view manifestPath, std::string_view archivePath);

// The manifest path of `channel` beside the one at `manifestPath`, as the launcher asks it
// (update::channelManifestUrl): the path itself for the default channel, else its final
// "manifest.json" as "NAME/manifest.json". Fails for a name the launcher refuses, and for a
// path that does not end in "manifest.json".
Result<std::string> channelManifestPath(std::string_view manifestPath, std::string_view channel);

}  // namespace vh::release
