#pragma once
// Channels a player can join: each is a manifest of its own beside the default one, at the
// manifest URL with its final "/manifest.json" replaced by "/NAME/manifest.json". The install
// remembers the channel its player chose, so every later start asks the same manifest.
// Leaving a channel changes only which manifest is asked: the version rule still decides, so an
// install ahead of its new channel stays where it is until that channel passes it (or
// withdraws the version it has).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::update {

// The default channel, the one whose manifest is the manifest URL itself; an install on it
// keeps no channel file.
inline constexpr std::string_view defaultChannel = "stable";
inline constexpr std::size_t maxChannelName = 32;

// A channel's name goes into a URL path and into a file of ours, so only a plain word passes:
// 1 to 32 of a-z, 0-9 and "-", beginning with a letter or a digit.
Status checkChannelName(std::string_view name);

// The manifest URL of `channel`: `manifestUrl` itself for the default channel, else with its
// final "/manifest.json" replaced by "/NAME/manifest.json". An error for a URL that does not end
// in "/manifest.json" (one with a query included): no channel manifest can be named beside it.
Result<std::string> channelManifestUrl(std::string_view manifestUrl, std::string_view channel);

// Where an install keeps its channel: in the bookkeeping folder, where no archive may write.
std::string channelFilePath(std::string_view installDir);

// The channel the install keeps; the default when it keeps none. A file that holds no channel
// name (damaged, or written by hand) counts as none, and `why` says so.
std::string keptChannel(std::string_view installDir, platform::FileSystem& files, std::string* why);

// Joins `channel` (temporary, then rename), or leaves every channel for the default one
// (the file removed).
Status keepChannel(std::string_view installDir, std::string_view channel, platform::FileSystem& files);

}  // namespace vh::update
