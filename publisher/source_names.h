#pragma once
// The names of a folder about to be packed, checked before anything is written.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::release {

// Where warnings go: one line each, "NAME: REASON". The default writes
// "vanterholme-release: warning: NAME: REASON" to standard error.
using WarningSink = std::function<void(const std::string& line)>;
void warnOnStandardError(const std::string& line);

// Walks `sourceDir` as packing does (names sorted byte-wise, depth first, symbolic links
// listed but never followed) and checks every name with checkReleaseNames, refusing also the
// bookkeeping folder (refuseBookkeeping), whose file list pack writes. Warnings go to
// `warn`; any failure gives one error naming every offending file, so a publisher fixes them
// all in one go.
Status checkSourceNames(platform::FileSystem& files, std::string_view sourceDir,
                        const WarningSink& warn = warnOnStandardError);

}  // namespace vh::release
