#include "zip/extract.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/path.h"
#include "platform/file_system.h"

namespace vh::zip {
namespace {

constexpr std::size_t copyBufferSize = 262144;

// Threads that write one archive's files: one per core, at most four (the disk, not the
// inflate, is what more of them would wait for), never more than there are files.
unsigned writerThreads(const ExtractPlan& plan) {
  std::size_t files = 0;
  for (const auto& planned : plan.entries) files += planned.entry->isDirectory() ? 0 : 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({cores, 4, files})));
}

// Hands the observer what the threads report in archive order, exactly as one thread writing
// the entries one after the other would: an entry's reports wait until every entry before it
// is done. So the positions only rise, and the texts come in the same order as ever.
class OrderedProgress {
 public:
  OrderedProgress(ExtractObserver* observer, const ExtractPlan& plan)
      : observer_(observer), plan_(plan), pending_(plan.entries.size()) {}

  void start(std::size_t index) {
    if (!observer_) return;
    std::lock_guard lock(mutex_);
    if (index == next_) {
      observer_->onFileStart(entry(index));
    } else {
      pending_[index].started = true;
    }
  }
  void bytes(std::size_t index, std::size_t count) {
    if (!observer_) return;
    std::lock_guard lock(mutex_);
    if (index == next_) {
      observer_->onFileBytes(entry(index), count);
    } else {
      pending_[index].pieces.push_back(count);
    }
  }
  // The entry is through: the next one's reports may go out. Never called for an entry that
  // failed, so nothing after a failure is reported.
  void done(std::size_t index) {
    if (!observer_) return;
    std::lock_guard lock(mutex_);
    pending_[index].done = true;
    while (next_ < pending_.size() && pending_[next_].done) {
      ++next_;
      if (next_ == pending_.size()) break;
      Pending& now = pending_[next_];
      if (now.started) observer_->onFileStart(entry(next_));
      for (std::size_t count : now.pieces) observer_->onFileBytes(entry(next_), count);
      now.started = false;
      now.pieces = {};
    }
  }

 private:
  struct Pending {
    bool started = false;
    bool done = false;
    std::vector<std::size_t> pieces;
  };
  const Entry& entry(std::size_t index) const { return *plan_.entries[index].entry; }

  std::mutex mutex_;
  ExtractObserver* observer_;
  const ExtractPlan& plan_;
  std::vector<Pending> pending_;
  std::size_t next_ = 0;  // the entry whose reports go out as they come
};

// One walk over a plan's entries by a few threads that take them in archive order. What a
// walk guarantees, whatever the threads' timing: the error returned is that of the first
// entry, in archive order, that failed; no entry after it starts once the failure is known
// (one already under way stops at its next piece); and every entry before it runs to its end.
class Walk {
 public:
  // Scratch memory of one thread, reused from entry to entry.
  struct Worker {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(copyBufferSize);
    DecodeScratch scratch;
  };
  using Step = std::function<Status(std::size_t index, Worker& worker)>;

  Walk(Archive& archive, const ExtractPlan& plan, platform::FileSystem& files, ExtractObserver* observer)
      : archive_(archive), plan_(plan), files_(files), progress_(observer, plan), failedAt_(plan.entries.size()) {}

  // Runs `step` for every entry; the first failure in archive order, or none.
  Status run(const Step& step) {
    auto work = [&] {
      Worker worker;
      for (std::size_t index = claimed_++; index < plan_.entries.size() && !cancelled(index); index = claimed_++) {
        if (auto status = step(index, worker); !status) failed(index, status.error());
      }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < writerThreads(plan_); ++i) {
      // A thread the system will not give only means fewer of them.
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
    for (auto& thread : threads) thread.join();
    if (failedAt_ < plan_.entries.size()) return fail(*error_);
    return {};
  }

  // An entry after the first failure: its work is wasted and its result never counts.
  bool cancelled(std::size_t index) const { return index > failedAt_.load(); }
  std::size_t failedAt() const { return failedAt_.load(); }
  OrderedProgress& progress() { return progress_; }

  // Folders are made once per walk, one at a time: an archive of many files in few folders
  // asks the file system once per folder, not once per file.
  Status makeFolder(const std::string& path) {
    std::lock_guard lock(foldersMutex_);
    if (made_.contains(path)) return {};
    VH_TRY(files_.makeDirs(path));
    made_.insert(path);
    return {};
  }

  // Writes entry `index` completely to `path`, flushed to disk when `durable`, and closes it,
  // reporting the close's error. `path` is remembered (written()) once the file exists.
  Status write(std::size_t index, Worker& worker, const std::string& path, unsigned mode, bool durable,
               platform::File::Access access = platform::File::Access::writeOnly) {
    const Entry& entry = *plan_.entries[index].entry;
    progress_.start(index);
    VH_TRY_ASSIGN(reader, archive_.open(entry));
    VH_TRY_ASSIGN(out, files_.create(path, access, mode));
    {
      std::lock_guard lock(writtenMutex_);
      written_.push_back(path);
    }
    auto put = [&](std::span<const std::uint8_t> piece) -> Status {
      if (cancelled(index)) return fail("extraction stopped by an earlier entry's failure");
      VH_TRY(out.write(piece));
      progress_.bytes(index, piece.size());
      return {};
    };
    if (fitsWhole(entry)) {
      VH_TRY_ASSIGN(data, reader->readWhole(worker.scratch));
      // Written in the copy buffer's pieces, so progress moves as often as it always has.
      for (std::size_t at = 0; at < data.size(); at += copyBufferSize) {
        VH_TRY(put(data.subspan(at, std::min(copyBufferSize, data.size() - at))));
      }
    } else {
      for (;;) {
        VH_TRY_ASSIGN(got, reader->read(worker.buffer));
        if (got == 0) break;
        VH_TRY(put(std::span(worker.buffer).first(got)));
      }
    }
    if (durable) VH_TRY(out.flush());
    return out.close();
  }

  bool created(const std::string& path) {
    std::lock_guard lock(writtenMutex_);
    return std::ranges::find(written_, path) != written_.end();
  }

  // Every file the walk created, in no particular order.
  std::vector<std::string> written() {
    std::lock_guard lock(writtenMutex_);
    return written_;
  }

  // Removes files a failed walk wrote. Never waits: another process holding one of them
  // would only delay the failure, and the next update's record finds them.
  void discard(const std::vector<std::string>& paths) {
    platform::NoWaiting noWaiting(files_);
    for (const auto& path : paths) (void)noWaiting.files().remove(path);
  }

  // Entry `index` failed with `error`; the walk keeps the first in archive order.
  void failed(std::size_t index, const Error& error) {
    std::lock_guard lock(failureMutex_);
    if (index >= failedAt_.load()) return;
    failedAt_ = index;
    error_ = error;
  }

 private:
  Archive& archive_;
  const ExtractPlan& plan_;
  platform::FileSystem& files_;
  OrderedProgress progress_;
  std::atomic<std::size_t> claimed_ = 0;
  std::atomic<std::size_t> failedAt_;  // the first failed entry so far; the entry count: none
  std::mutex failureMutex_;
  std::optional<Error> error_;
  std::mutex foldersMutex_;
  std::unordered_set<std::string> made_;
  std::mutex writtenMutex_;
  std::vector<std::string> written_;
};

// Removes whatever stands at the final name so the installer's rename can take its place.
// A read-only file cannot be deleted on Windows until its attribute is cleared. Failures
// are left for the rename to report.
void clearFinalPath(platform::FileSystem& files, const std::string& finalPath) {
  if (files.remove(finalPath)) return;
  auto info = files.stat(finalPath);
  if (info && info->readOnly && files.clearBlockingAttributes(finalPath)) (void)files.remove(finalPath);
}

// The installer's renames, in archive order: a file written whole waits for those before it
// and is put in place by whichever thread finishes the entry that was in the way. A rename
// that fails is that entry's failure; nothing after it is put in place.
class InOrderRenames {
 public:
  InOrderRenames(Walk& walk, const ExtractPlan& plan, platform::FileSystem& files)
      : walk_(walk), plan_(plan), files_(files), ready_(plan.entries.size()) {}

  // Entry `index` is complete (under `temporary`, empty for a folder). A rename that fails
  // is recorded as its own entry's failure, whichever thread made it.
  void ready(std::size_t index, std::string temporary) {
    std::unique_lock lock(mutex_);
    ready_[index] = Ready{true, std::move(temporary)};
    if (renaming_) return;
    renaming_ = true;
    while (next_ < ready_.size() && ready_[next_].complete && !walk_.cancelled(next_)) {
      const std::size_t at = next_;
      const std::string from = ready_[at].temporary;
      lock.unlock();
      Status status;
      if (!from.empty()) {
        // A rename that fails keeps the complete new file beside the old one.
        clearFinalPath(files_, plan_.entries[at].finalPath);
        status = files_.renameReplace(from, plan_.entries[at].finalPath);
      }
      if (status) walk_.progress().done(at);
      lock.lock();
      if (!status) {
        failedRename_ = at;
        walk_.failed(at, status.error());
        break;
      }
      ++next_;
    }
    renaming_ = false;
  }

  // Written whole but never put in place (after a failure): what the walk removes.
  std::vector<std::string> leftBehind() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = next_; i < ready_.size(); ++i) {
      if (ready_[i].complete && !ready_[i].temporary.empty() && failedRename_ != i) out.push_back(ready_[i].temporary);
    }
    return out;
  }

 private:
  struct Ready {
    bool complete = false;
    std::string temporary;
  };
  Walk& walk_;
  const ExtractPlan& plan_;
  platform::FileSystem& files_;
  std::mutex mutex_;
  std::vector<Ready> ready_;
  std::size_t next_ = 0;
  bool renaming_ = false;
  std::optional<std::size_t> failedRename_;
};

// Folders that only entries after `failedAt` needed, made while their threads ran ahead of the
// failure: removed again when empty, so a failed install leaves what one thread writing the
// entries in order would have left.
void removeFoldersOfLaterEntries(const ExtractPlan& plan, std::size_t failedAt, platform::FileSystem& files) {
  std::set<std::string> needed;
  for (std::size_t i = 0; i <= failedAt && i < plan.entries.size(); ++i) {
    const auto& [entry, finalPath] = plan.entries[i];
    for (std::string folder = entry->isDirectory() ? finalPath : parentPath(finalPath);
         folder.size() > plan.folder.size() && needed.insert(folder).second; folder = parentPath(folder)) {
    }
  }
  platform::NoWaiting noWaiting(files);
  for (auto folder = plan.newFolders.rbegin(); folder != plan.newFolders.rend(); ++folder) {
    if (!needed.contains(*folder) && files.stat(*folder)) (void)noWaiting.files().remove(*folder);
  }
}

}  // namespace

Result<ExtractPlan> planExtraction(const Archive& archive, std::string_view targetDir,
                                   std::string_view unsafePathMessage, const ExtractPolicy& policy,
                                   platform::FileSystem& files) {
  ExtractPlan plan;
  plan.folder = cleanPath(targetDir);
  plan.temporarySuffix = policy.temporarySuffix;
  EntryPlacements placements;
  std::set<std::string> folders;  // every folder below the target that an entry needs
  for (const auto& entry : archive.entries()) {
    std::string finalPath = joinPath({plan.folder, entry.name});
    auto refused = placementHazard(plan.folder, finalPath);
    if (!refused) refused = policy.ownStateHazard(pathBelow(plan.folder, finalPath));
    if (!refused) refused = placements.add(plan.folder, finalPath, entry.isDirectory(), entry.name);
    if (refused) return fail(std::string(unsafePathMessage) + escapeControls(entry.name));
    for (std::string folder = entry.isDirectory() ? finalPath : parentPath(finalPath);
         folder.size() > plan.folder.size() && !folders.contains(folder); folder = parentPath(folder)) {
      folders.insert(folder);
    }
    plan.entries.push_back({&entry, std::move(finalPath)});
  }
  // A set orders a parent before its children ("a" < "a\b"); only what is missing is new.
  for (const auto& folder : folders) {
    if (!files.stat(folder)) plan.newFolders.push_back(folder);
  }
  return plan;
}

Status writeTemporaries(Archive& archive, const ExtractPlan& plan, platform::FileSystem& files,
                        ExtractObserver* observer) {
  Walk walk(archive, plan, files, observer);
  auto status = walk.run([&](std::size_t index, Walk::Worker& worker) -> Status {
    const auto& [entry, finalPath] = plan.entries[index];
    if (entry->isDirectory()) {
      VH_TRY(walk.makeFolder(finalPath));
    } else {
      VH_TRY(walk.makeFolder(parentPath(finalPath)));
      // Its names were found free before the plan applied: a file another program puts at one
      // since is not the update's to write over.
      VH_TRY(walk.write(index, worker, plan.temporaryPath(finalPath), 0666, true, platform::File::Access::writeNew));
    }
    walk.progress().done(index);
    return {};
  });
  if (!status) walk.discard(walk.written());
  return status;
}

Status extractArchive(Archive& archive, std::string_view targetDir, std::string_view unsafePathMessage,
                      const ExtractPolicy& policy, platform::FileSystem& files, ExtractObserver* observer) {
  VH_TRY_ASSIGN(plan, planExtraction(archive, targetDir, unsafePathMessage, policy, files));
  Walk walk(archive, plan, files, observer);
  InOrderRenames renames(walk, plan, files);
  auto status = walk.run([&](std::size_t index, Walk::Worker& worker) -> Status {
    const auto& [entry, finalPath] = plan.entries[index];
    if (entry->isDirectory()) {
      VH_TRY(walk.makeFolder(finalPath));
      renames.ready(index, {});
      return {};
    }
    VH_TRY(walk.makeFolder(parentPath(finalPath)));
    const std::string temporary = plan.temporaryPath(finalPath);
    if (auto written = walk.write(index, worker, temporary, 0755, false); !written) {
      if (walk.created(temporary)) walk.discard({temporary});
      return written;
    }
    renames.ready(index, temporary);
    return {};
  });
  if (!status) {
    walk.discard(renames.leftBehind());
    removeFoldersOfLaterEntries(plan, walk.failedAt(), files);
  }
  return status;
}

}  // namespace vh::zip
