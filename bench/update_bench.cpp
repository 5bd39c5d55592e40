// The update's extraction, natively: an update archive on disk applied over a folder with
// extractZipSafe, as the launcher does after the download (no running launcher to replace).
//
// Usage: vh-update-bench [-no-flush] ARCHIVE.zip FOLDER
//
// -no-flush writes through a file system whose flush does nothing, so that the cost of making
// every new file durable before the commit can be told apart from the rest.

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/file_system.h"
#include "update/extract_safe.h"

namespace {

// A file whose flush does nothing, over the real one.
class UnflushedBody : public vh::platform::FileBody {
 public:
  explicit UnflushedBody(vh::platform::File inner) : inner_(std::move(inner)) {}
  vh::Status write(std::span<const std::uint8_t> data) override { return inner_.write(data); }
  vh::Result<std::size_t> read(std::span<std::uint8_t> data) override { return inner_.read(data); }
  vh::Status readAt(std::uint64_t offset, std::span<std::uint8_t> data) override { return inner_.readAt(offset, data); }
  vh::Result<std::uint64_t> size() override { return inner_.size(); }
  vh::Status flush() override { return {}; }
  vh::Status close() override { return inner_.close(); }
  bool isOpen() const override { return inner_.isOpen(); }

 private:
  vh::platform::File inner_;
};

// The real file system, except that the files it creates are never flushed.
class NoFlush : public vh::platform::FileSystem {
 public:
  explicit NoFlush(vh::platform::FileSystem& inner) : inner_(inner) {}
  explicit NoFlush(std::unique_ptr<vh::platform::FileSystem> inner) : owned_(std::move(inner)), inner_(*owned_) {}
  vh::Result<vh::platform::File> create(std::string_view path, vh::platform::File::Access access,
                                        unsigned mode) override {
    VH_TRY_ASSIGN(file, inner_.create(path, access, mode));
    return vh::platform::File::over(path, std::make_unique<UnflushedBody>(std::move(file)));
  }
  vh::Result<vh::platform::File> openRead(std::string_view path) override { return inner_.openRead(path); }
  vh::Result<vh::platform::File> openAppend(std::string_view path) override { return inner_.openAppend(path); }
  vh::Result<std::uint64_t> freeSpace(std::string_view path) override { return inner_.freeSpace(path); }
  vh::Result<vh::platform::FileInfo> stat(std::string_view path) override { return inner_.stat(path); }
  vh::Status makeDirs(std::string_view path) override { return inner_.makeDirs(path); }
  vh::Status renameReplace(std::string_view from, std::string_view to) override {
    return inner_.renameReplace(from, to);
  }
  vh::Status renameNoReplace(std::string_view from, std::string_view to) override {
    return inner_.renameNoReplace(from, to);
  }
  vh::Status remove(std::string_view path) override { return inner_.remove(path); }
  vh::Status removeTree(std::string_view path) override { return inner_.removeTree(path); }
  vh::Status clearBlockingAttributes(std::string_view path) override { return inner_.clearBlockingAttributes(path); }
  std::optional<vh::platform::FileId> fileId(std::string_view path) override { return inner_.fileId(path); }
  vh::Result<std::vector<vh::platform::DirEntry>> listDirectory(std::string_view path) override {
    return inner_.listDirectory(path);
  }
  vh::Result<std::optional<vh::platform::FileLock>> tryLock(std::string_view path) override {
    return inner_.tryLock(path);
  }
  vh::Status awaitRelease(std::string_view path) override { return inner_.awaitRelease(path); }
  vh::platform::HoldBudget* holdBudget() override { return inner_.holdBudget(); }
  std::unique_ptr<vh::platform::FileSystem> drawingOn(vh::platform::HoldBudget* budget) override {
    return std::make_unique<NoFlush>(inner_.drawingOn(budget));
  }

 private:
  std::unique_ptr<vh::platform::FileSystem> owned_;  // a view's inner file system
  vh::platform::FileSystem& inner_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool noFlush = argc == 4 && std::string_view(argv[1]) == "-no-flush";
  if (argc != 3 && !noFlush) {
    std::fprintf(stderr, "usage: vh-update-bench [-no-flush] ARCHIVE.zip FOLDER\n");
    return 2;
  }
  NoFlush withoutFlush(vh::platform::realFileSystem());
  vh::platform::FileSystem& files = noFlush ? withoutFlush : vh::platform::realFileSystem();
  auto result = vh::update::extractZipSafe(argv[argc - 2], argv[argc - 1], "", files);
  if (!result) {
    std::fprintf(stderr, "update failed: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
