/*
 * Stops an update step early when the volume is known to lack room, naming both figures in
 * megabytes.
 */
#include "update/disk_space.h"

#include "core/progress.h"

namespace vh::update {

Status requireFreeSpace(std::string_view folder, std::uint64_t needed, std::string_view what,
                        platform::FileSystem& files) {
  auto free = files.freeSpace(folder);
  // Having exactly the needed bytes free is enough.
  if (!free || *free >= needed) return {};
  return fail("not enough disk space for " + std::string(what) + ": " + formatMegabytes(needed, true) + " MB needed, " +
              formatMegabytes(*free, false) + " MB free in " + std::string(folder));
}

}  // namespace vh::update
