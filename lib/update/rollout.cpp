/*
 * Decides whether an install takes a release by hashing its stored identifier with the version
 * into one of 10,000 buckets and comparing the bucket with the share. installIdentifier supplies
 * the identifier that the other functions take. withinRollout does not check its percentage, so
 * requireRolloutPercent has to come first.
 */
#include "update/rollout.h"

#include <array>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/install_layout.h"
#include "platform/platform.h"
#include "platform/small_files.h"

namespace vh::update {

std::string installIdPath(std::string_view installDir) {
  return joinPath({installDir, install::bookkeepingFolderName, install::installIdFileName});
}

Result<std::string> installIdentifier(std::string_view installDir, platform::FileSystem& files) {
  const std::string path = installIdPath(installDir);
  if (auto kept = platform::readSmallFile(files, path, 256); kept && *kept) {
    // Trimming removes the line break that is written after the identifier below.
    const std::string id(trimSpace(**kept));
    if (isLowerHex(id, installIdDigits)) return id;
  }
  std::array<std::uint8_t, installIdDigits / 2> random{};
  if (auto drawn = platform::systemRandom(random); !drawn) {
    return fail(Error::wrap("cannot draw this install's identifier: ", drawn.error()));
  }
  const std::string id = encodeHex(random);
  // The lambda gives both steps one way out, so either failure gets the same message with the
  // path.
  auto kept = [&]() -> Status {
    VH_TRY(files.makeDirs(parentPath(path)));
    return platform::writeStaged(files, path, path + std::string(install::rewriteTempSuffix), asBytes(id + "\n"), 0644,
                                 platform::StagedFile::Flush::yes);
  }();
  if (!kept) return fail(Error::wrap("cannot keep this install's identifier in " + path + ": ", kept.error()));
  return id;
}

int rolloutBucket(std::string_view installId, std::string_view version) {
  // A prefix of its own, so the bucket is no digest anyone else computes over the identifier.
  const std::string message = "vanterholme rollout 1\n" + std::string(version) + "\n" + std::string(installId);
  const crypto::Digest digest = crypto::sha256(asBytes(message));
  std::uint64_t value = 0;
  // Takes the first eight bytes with the highest first, so the bucket does not depend on the
  // machine's byte order.
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return static_cast<int>(value % 10000);
}

bool withinRollout(std::string_view installId, std::string_view version, std::int64_t percent) {
  // A share of 25 takes buckets 0 to 2499; bucket 8336 is first taken at 84, since 8300 is too low
  // and 8400 is not.
  return rolloutBucket(installId, version) < percent * 100;
}

Status requireRolloutPercent(std::int64_t percent) {
  if (percent >= 1 && percent <= 100) return {};
  return fail(
      strprintf("manifest rollout_percent is %lld, not a share from 1 to 100", static_cast<long long>(percent)));
}

}  // namespace vh::update
