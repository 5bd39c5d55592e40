#pragma once
// The file list an archive carries, and the archive's files as the plan sees them.

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "install/file_list.h"
#include "install/install_plan.h"
#include "zip/zip_reader.h"

namespace vh::install {

// An entry's name as the extraction places it, relative and "/"-separated: "\" separates too,
// empty and "." elements vanish (".." is kept: such a name never matches a listed one).
std::string placedName(std::string_view stored);

// The list at fileListPath in the archive (any letter case), read and parsed; nullopt when the
// archive has none. An error when it is there but cannot be read or is not a list.
Result<std::optional<FileList>> readArchiveList(zip::Archive& archive);

// The archive's file entries but its bookkeeping (the list, version.txt), by placed name.
std::vector<ArchiveFile> archiveFilesOf(const zip::Archive& archive);

}  // namespace vh::install
