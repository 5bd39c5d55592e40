#pragma once
// What an update must do to bring an install to a new version, computed whole before anything
// is written: which files the archive writes, which ones stay as they are, which ones the
// update deletes, which files become folders and folders files, and whether the archive can
// reach the new version at all. One function, used by the launcher before its transaction and
// by the publisher's tools over each earlier release's folder.
//
// Paths are relative to the install folder, "/"-separated, and matched as Windows matches names
// (windowsCaseKey): "Readme.txt" in the old list and "README.TXT" in the new one are one file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/file_list.h"

namespace vh::install {

// What stands at a path of the install now: asked only where the plan needs it (a cheap
// existence question per kept or deleted file, a listing of a folder that becomes a file).
class InstallView {
 public:
  struct Found {
    bool isDirectory = false;
    std::uint64_t size = 0;
  };
  virtual ~InstallView() = default;
  virtual std::optional<Found> stat(std::string_view relative) const = 0;
  // Every file below the folder, recursively, relative to the install folder ("/"-separated).
  virtual std::vector<std::string> filesBelow(std::string_view relative) const = 0;
};

// A file entry of the archive, by its name as the extraction places it ("/"-separated, clean).
struct ArchiveFile {
  std::string path;
  std::uint64_t size = 0;
};

struct PlanInput {
  // The install's current list; nullopt for an install without one (made before lists, by
  // hand, or its list unreadable): then nothing is deleted, since nothing proves the launcher
  // installed it, and each file the archive leaves out must be there with its listed size.
  const FileList* oldList = nullptr;
  const FileList* newList = nullptr;
  std::span<const ArchiveFile> archive;  // without the list itself and version.txt
  const InstallView* install = nullptr;
};

struct InstallPlan {
  std::vector<std::string> write;  // archive files, in the archive's spelling
  std::vector<std::string> keep;   // listed in both with the same digest, not in the archive, present
  // Old listed files the new version does not have, in the old list's spelling, whether or not
  // they are still there: the disk is not asked, since an answer that fails would keep a file
  // of the old version. Files below a folder that becomes a file are not among them: they go
  // with the folder.
  std::vector<std::string> remove;
  std::vector<std::string> fileToFolder;  // old listed files where the new version has a folder
  std::vector<std::string> folderToFile;  // old listed folders where the new version has a file
  // Old listed folders the new version does not have, deepest first (not asked either): removed
  // once empty, so whatever the player keeps in one keeps it.
  std::vector<std::string> emptiedFolders;
  // New listed folders that no file or folder of the archive makes and that are not there.
  std::vector<std::string> makeFolders;

  // Why the archive cannot bring this install to the new version. Missing: files of the new
  // list neither in the archive nor here as the old list has them. Blocked: a place the update
  // may not change, with the reason ("maps: ..."). Inconsistent: the archive disagrees with its
  // own list (a file it does not name, another size).
  std::vector<std::string> missing;
  std::vector<std::string> blocked;
  std::vector<std::string> inconsistent;

  bool applies() const { return missing.empty() && blocked.empty() && inconsistent.empty(); }
};

InstallPlan planInstall(const PlanInput& input);

// Why a listed folder that the new version makes a file cannot go: the files in it that the
// launcher did not install, relative to the install folder. The plan's own reason, and the
// update's when it finds such files once the folder is moved aside.
std::string foreignFilesReason(std::string_view folder, const std::vector<std::string>& strangers);

// The refusal as one message for the launcher's log, naming counts and a few paths, or
// success when the plan applies. `version` is the version the archive would bring.
Status refusal(const InstallPlan& plan, std::string_view version);

}  // namespace vh::install
