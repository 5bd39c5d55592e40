/*
 * Turns a channel's name into its manifest URL and keeps an install's choice in one small file.
 * Names pass checkChannelName both before they are used or written and when they are read back, so
 * a damaged file cannot put odd text into a URL. The default channel is stored as the absence of
 * the file: keepChannel removes it, and keptChannel falls back to that channel.
 */
#include "update/channel.h"

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/small_files.h"

namespace vh::update {

Status checkChannelName(std::string_view name) {
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The order matters: front() may be called only once the name is known not to be empty.
  bool ok = !name.empty() && name.size() <= maxChannelName && plain(name.front());
  for (char c : name) ok = ok && (plain(c) || c == '-');
  if (ok) return {};
  return fail("channel " + quoteEscaped(name) + ": a channel is named by 1 to " + std::to_string(maxChannelName) +
              " of a-z, 0-9 and -, beginning with a letter or a digit");
}

Result<std::string> channelManifestUrl(std::string_view manifestUrl, std::string_view channel) {
  VH_TRY(checkChannelName(channel));
  // Decided before the ending is looked at, so the default channel works with a manifest URL of
  // any form.
  if (channel == defaultChannel) return std::string(manifestUrl);
  constexpr std::string_view suffix = "/manifest.json";
  if (!manifestUrl.ends_with(suffix)) {
    return fail("the manifest URL " + std::string(manifestUrl) + " does not end in " + std::string(suffix) +
                ", so channel " + std::string(channel) + " has no manifest beside it");
  }
  return std::string(manifestUrl.substr(0, manifestUrl.size() - suffix.size())) + "/" + std::string(channel) +
         std::string(suffix);
}

std::string channelFilePath(std::string_view installDir) {
  return joinPath({installDir, install::bookkeepingFolderName, install::channelFileName});
}

std::string keptChannel(std::string_view installDir, platform::FileSystem& files, std::string* why) {
  const std::string path = channelFilePath(installDir);
  // No file is the normal state of the default channel, so `why` is left untouched.
  if (!files.stat(path)) return std::string(defaultChannel);
  auto text = platform::readSmallFile(files, path, 256);
  std::string problem;
  if (!text) {
    problem = text.error().message();
  } else if (!*text) {
    problem = "longer than any channel name";
  } else if (const std::string name(trimSpace(**text)); checkChannelName(name) && **text == name + "\n") {
    // Reached only when the file is exactly the name and one line feed, as keepChannel writes it;
    // "beta\r\n" trims to a valid name but is still turned down.
    return name;
  } else {
    problem = "holds no channel name";
  }
  if (why) *why = path + ": " + problem + "; the default channel is asked";
  return std::string(defaultChannel);
}

Status keepChannel(std::string_view installDir, std::string_view channel, platform::FileSystem& files) {
  VH_TRY(checkChannelName(channel));
  const std::string path = channelFilePath(installDir);
  if (channel == defaultChannel) {
    if (!files.stat(path)) return {};
    if (auto removed = files.remove(path); !removed) {
      return fail(Error::wrap("cannot leave the channel kept in " + path + ": ", removed.error()));
    }
    return {};
  }
  // One lambda holds both steps, so a failure to make the folder or to write the file gets the
  // same message around it.
  auto kept = [&]() -> Status {
    VH_TRY(files.makeDirs(parentPath(path)));
    return platform::writeStaged(files, path, path + std::string(install::rewriteTempSuffix),
                                 asBytes(std::string(channel) + "\n"), 0644, platform::StagedFile::Flush::yes);
  }();
  if (!kept)
    return fail(Error::wrap("cannot keep channel " + std::string(channel) + " in " + path + ": ", kept.error()));
  return {};
}

}  // namespace vh::update
