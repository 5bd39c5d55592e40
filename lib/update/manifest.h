#pragma once
// The update manifest: the JSON document the update server publishes beside its signature.
// It is read only after its signature has been verified over the exact bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace vh::update {

// One platform's download. JSON keys: "status", "url", "sha256", "size_bytes", and "mirrors",
// which launchers before it ignore.
struct PlatformAsset {
  std::string Status;
  std::string URL;
  std::string SHA256;  // hexadecimal, either case; empty: no digest is compared
  std::int64_t Size = 0;
  // More places that serve the same archive, tried in order after URL within the same time
  // budget, each checked by the same digest; resolved as URL is. Launchers that ignore the
  // key use URL alone.
  std::vector<std::string> Mirrors;

  bool operator==(const PlatformAsset&) const = default;
};

// JSON keys: "version", "release_date", "changelog", "windows", "android", "macos", and two
// that launchers before key documents ignore, as they ignore every key they do not know (so
// both are new keys, never a new type for a key those launchers read): "expires" and
// "keys_version"; likewise "rollout_percent" and "withdrawn"; and "windows_transfer" and
// "windows_changes", below.
struct UpdateManifest {
  std::string Version;
  std::string ReleaseDate;
  std::vector<std::string> Changelog;
  PlatformAsset Windows;
  PlatformAsset Android;
  PlatformAsset MacOS;
  // When the manifest stops being believed: "YYYY-MM-DDTHH:MM:SSZ" (checkExpiry); "" for never.
  std::string Expires;
  // The key document the publisher signed it under: a launcher that keeps an older one (or
  // none) fetches the document before it believes the manifest; 0: none named.
  std::int64_t KeysVersion = 0;
  // The release described for transfer (chunk/transfer_description.h), each in the shape of a
  // platform's download ("url" below the archive's base, "sha256", "size_bytes"): the full
  // description, and the changes since the previous release. New keys, so a launcher before
  // them ignores both and updates through the archive; an install that lacks them does too.
  PlatformAsset WindowsTransfer;  // "windows_transfer"
  PlatformAsset WindowsChanges;   // "windows_changes"
  // The share of installs, in percent, that take this version now (rollout.h): absent, every
  // install; a publisher raises it by re-signing, and a launcher outside it stays where it is.
  std::int64_t RolloutPercent = 100;
  // Versions withdrawn by the publisher: an install on one of them goes back to `Version`,
  // the one downgrade there is (withdrawalMovesBack). `Version` holds the version to go back
  // to, so launchers that ignore this key offer no one the withdrawn release any more.
  std::vector<std::string> Withdrawn;

  bool operator==(const UpdateManifest&) const = default;
};

// Reads a manifest strictly:
// - the body is exactly one JSON value with only JSON white space around it: no byte-order
//   mark, no NUL byte anywhere, nothing after the value;
// - the top-level value is an object, or null for an empty record;
// - a key matches a field's JSON key exactly, else ignoring case by Unicode simple case
//   folding (so "VERSION" and "\u212A" for "k" match); keys that match nothing are ignored
//   whatever their values;
// - a repeated key is read again in order: a later platform object overwrites only the
//   fields it has, a later changelog replaces the list;
// - null leaves a text, number or platform field as it was, empties the changelog, and is
//   an empty text as a changelog element;
// - an escaped lone surrogate ("\ud800") reads as U+FFFD, in keys and texts alike;
// - a number beyond the double range ("1e999") is fine where it is ignored; where a field
//   would take it, it is refused like any other number of the wrong kind;
// - texts take strings, size_bytes an integer literal within the signed 64-bit range,
//   changelog an array of strings, the platforms objects, expires a string, keys_version and
//   rollout_percent integers like size_bytes, withdrawn and a platform's mirrors arrays of
//   strings like changelog; any other type, in any
//   known field, rejects the whole manifest.
// Errors begin with "manifest: "; syntax errors carry the JSON reader's own message.
Result<UpdateManifest> parseManifest(std::span<const std::uint8_t> body);

}  // namespace vh::update
