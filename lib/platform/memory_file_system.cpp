/*
 * Keeps a file tree with Windows' case-insensitive names and failure texts in memory, below one
 * root. namesOf splits a path into names below the root, find or parentOf follows them through the
 * Nodes, and the operation changes the Node found while it holds mutex_. A file's data sits in a
 * Content shared by its Node and its open Files, so a File still works after its name is removed
 * or replaced. Data is hashed as it is written and the digest is fixed when the writer closes.
 * BudgetView forwards to the same tree and differs in the HoldBudget it reports.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"

namespace vh::platform {

// What a file holds: its size and digest always, its bytes when kept. Shared by the node and
// every open File of it, so a reader sees what a writer wrote.
struct MemoryFileSystem::Content {
  // When false, bytes stays empty and reads fail, while size and sha256 are still right.
  bool keepsBytes = true;
  // Counted apart from bytes.size(), which stays 0 for a file whose bytes are not kept.
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<crypto::Sha256> hashing;  // while written; finished into `sha256`
  // Empty until finish() has run, unless addFile supplied it.
  std::string sha256;

  Content() : hashing(std::make_unique<crypto::Sha256>()) {}
  // Fixes the digest once; a null `hashing` marks it as done, so close(), the destructor and
  // tree() may each call this without disturbing the result.
  void finish() {
    if (!hashing) return;
    sha256 = encodeHex(hashing->finish());
    hashing.reset();
  }
};

// Owned by its parent's map through a unique_ptr, so its address stays the same when siblings come
// and go or when rename moves it to another folder.
struct MemoryFileSystem::Node {
  std::string name;  // as spelled when made
  bool isDirectory = false;
  bool readOnly = false;
  // Set by markInUse on files only. It blocks writing over the file, removing it and replacing it,
  // and also renaming or removing a folder above it; the file itself can still be renamed.
  bool inUse = false;
  // Taken from nextId_, which only counts up, so the id of a removed node is not given out again.
  // Renaming a file or creating over it keeps its id.
  std::uint64_t id = 0;
  // create() puts a new Content here instead of emptying the old one, so Files opened earlier go
  // on reading the old data.
  std::shared_ptr<Content> content;                       // a file's
  std::map<std::string, std::unique_ptr<Node>> children;  // a folder's, by windowsCaseKey of the name
};

namespace {

using Node = MemoryFileSystem::Node;
using Content = MemoryFileSystem::Content;

// Windows' own texts for the failures a file system of this kind meets.
constexpr const char* fileNotFound = "The system cannot find the file specified.";
constexpr const char* pathNotFound = "The system cannot find the path specified.";
constexpr const char* accessDenied = "Access is denied.";
constexpr const char* alreadyExists = "Cannot create a file when that file already exists.";
constexpr const char* fileExists = "The file exists.";
constexpr const char* notEmpty = "The directory is not empty.";
constexpr const char* notAFolder = "The directory name is invalid.";
constexpr const char* nameTooLong = "The filename or extension is too long.";

// Builds the one message form used here, "op path: text", as in "open C:\x: Access is denied.";
// the path appears as the caller spelled it.
Error failure(std::string_view op, std::string_view path, std::string_view text) {
  return Error(std::string(op) + " " + std::string(path) + ": " + std::string(text));
}

Error renameFailure(std::string_view from, std::string_view to, std::string_view text) {
  return Error("rename " + std::string(from) + " " + std::string(to) + ": " + std::string(text));
}

// One open File's view of a Content. Each body has its own read position and open state, while the
// data is shared. After close() every operation but isOpen() fails.
class MemoryBody : public FileBody {
 public:
  MemoryBody(std::string path, std::shared_ptr<Content> content, bool writing)
      : path_(std::move(path)), content_(std::move(content)), writing_(writing) {}
  // A writer dropped without close() still gets its digest fixed.
  ~MemoryBody() override {
    if (open_ && writing_) content_->finish();
  }

  // Appends at the end and leaves position_ alone, so a file made with readWrite is read back from
  // its start whatever has been written.
  Status write(std::span<const std::uint8_t> data) override {
    if (!open_) return fail(failure("write", path_, "file already closed"));
    if (!writing_) return fail(failure("write", path_, accessDenied));
    // hashing is gone while this body is still open when tree() has listed the file in the
    // meantime: the digest was fixed then, and more data would make it untrue.
    if (!content_->hashing) return fail(failure("write", path_, "written after it was closed"));
    content_->hashing->update(data);
    content_->size += data.size();
    if (content_->keepsBytes) content_->bytes.insert(content_->bytes.end(), data.begin(), data.end());
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> data) override {
    if (!open_) return fail(failure("read", path_, "file already closed"));
    VH_TRY(readable("read"));
    // Reads what is left, at most the span: with 10 bytes and position 8, a span of 4 gets 2 bytes
    // and the next read gets 0, which means the end. The inner min keeps the unsigned subtraction
    // from wrapping.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
        data.size(), content_->bytes.size() - std::min<std::uint64_t>(position_, content_->bytes.size())));
    if (count) std::memcpy(data.data(), content_->bytes.data() + position_, count);
    position_ += count;
    return count;
  }

  Status readAt(std::uint64_t offset, std::span<std::uint8_t> data) override {
    if (!open_) return fail(failure("read", path_, "file already closed"));
    VH_TRY(readable("read"));
    // All or nothing, unlike read(): with 10 bytes, 4 asked at offset 8 fail because only 2
    // remain. Subtracting after the offset check avoids offset + size, which could overflow. An
    // empty span at offset 10 succeeds.
    if (offset > content_->bytes.size() || data.size() > content_->bytes.size() - offset) {
      return fail(Error("read " + path_ + ": unexpected end of file"));
    }
    if (!data.empty()) std::memcpy(data.data(), content_->bytes.data() + offset, data.size());
    return {};
  }

  // Answers from the counted size, so it also works for a file whose bytes are not kept.
  Result<std::uint64_t> size() override {
    if (!open_) return fail(failure("stat", path_, "file already closed"));
    return content_->size;
  }
  Status flush() override {
    if (!open_) return fail(failure("flush", path_, "file already closed"));
    return {};
  }
  Status close() override {
    if (!open_) return fail(failure("close", path_, "file already closed"));
    if (writing_) content_->finish();
    open_ = false;
    return {};
  }
  bool isOpen() const override { return open_; }

 private:
  // Separates "the bytes were never kept" from an empty file; without it, read() would report a
  // plain end of file for a Content that has a size but no bytes.
  Status readable(std::string_view op) const {
    if (content_->keepsBytes) return {};
    return fail(failure(op, path_, "only the size and SHA-256 of this file are kept in memory, not its bytes"));
  }

  std::string path_;
  std::shared_ptr<Content> content_;
  bool writing_;
  bool open_ = true;
  std::uint64_t position_ = 0;
};

// Looks a name up by its case key, so "Bin" and "bin" meet the same node; node->name keeps the
// spelling.
Node* child(Node& folder, std::string_view name) {
  auto found = folder.children.find(windowsCaseKey(name));
  return found == folder.children.end() ? nullptr : found->second.get();
}

// The node at `names` below `top`, or null; `parentMissing` tells whether a folder on the way
// is missing or is a file (Windows then says "path", not "file", not found).
Node* find(Node& top, const std::vector<std::string>& names, bool* parentMissing = nullptr) {
  // An empty list of names gives `top` itself, which is how the root is reached.
  Node* at = &top;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A file met while names remain counts as a missing path: in a/f/x with f a file, the third
    // step stops here.
    if (!at->isDirectory) {
      if (parentMissing) *parentMissing = true;
      return nullptr;
    }
    Node* next = child(*at, names[i]);
    if (!next) {
      // False only when the last name is the one missing: of two names, failing at i = 0 gives 1 <
      // 2, a missing path, and at i = 1 gives 2 < 2, a missing file. The flag is written only on
      // failure, so callers set it to false first.
      if (parentMissing) *parentMissing = i + 1 < names.size();
      return nullptr;
    }
    at = next;
  }
  return at;
}

// The folder that holds the last name, or null when it is missing or a file.
Node* parentOf(Node& top, const std::vector<std::string>& names) {
  // The root has no parent, and end() - 1 is not valid on an empty list. Callers rely on this null
  // before they use names.back().
  if (names.empty()) return nullptr;
  Node* parent = find(top, {names.begin(), names.end() - 1});
  return parent && parent->isDirectory ? parent : nullptr;
}

// Searches the whole subtree, since one file in use deep down holds every folder above it.
bool holdsInUse(const Node& node) {
  if (node.inUse) return true;
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const auto& entry) { return holdsInUse(*entry.second); });
}

void listBelow(const Node& folder, const std::string& prefix, std::vector<MemoryFileSystem::Listed>& out) {
  for (const auto& [key, node] : folder.children) {
    const std::string path = prefix.empty() ? node->name : prefix + "/" + node->name;
    if (node->isDirectory) {
      out.push_back({path, true, 0, {}});
      listBelow(*node, path, out);
    } else {
      // A file still being written has no sha256 yet, so its digest is fixed here; a writer that
      // is still open has its next write refused.
      node->content->finish();
      out.push_back({path, false, node->content->size, node->content->sha256});
    }
  }
}

// Joins names with "/" and no leading separator: {"bin", "x.dll"} becomes "bin/x.dll", and no
// names give "".
std::string relativeOf(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : "/") + name;
  return out;
}

}  // namespace

// The root folder exists from the start, so makeDirs is not needed before files are put directly
// in it.
MemoryFileSystem::MemoryFileSystem(std::string_view root, Options options)
    : root_(cleanPath(root)), options_(std::move(options)), top_(std::make_unique<Node>()) {
  top_->isDirectory = true;
  top_->id = nextId_++;
}

// Defined here because destroying the unique_ptr to Node needs the complete type.
MemoryFileSystem::~MemoryFileSystem() = default;

// Turns a path into its names below root_: with root C:\app, the path C:\app\bin\x.dll leaves
// \bin\x.dll and gives "bin" and "x.dll". The root itself gives an empty list, which callers must
// allow for before using back(). A path outside the root fails whatever the operation.
Result<std::vector<std::string>> MemoryFileSystem::namesOf(std::string_view op, std::string_view path) const {
  const std::string cleaned = cleanPath(path);
  // Both sides are compared by case key, so a root spelled in another case is still recognised.
  if (!isWithinFolder(windowsCaseKey(root_), windowsCaseKey(cleaned))) {
    return fail(failure(op, path, "outside the folder kept in memory, " + root_));
  }
  std::vector<std::string> names;
  // The min keeps substr from throwing should the cleaned path be shorter than root_.
  std::string_view rest = std::string_view(cleaned).substr(std::min(cleaned.size(), root_.size()));
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    if (end) names.emplace_back(rest.substr(0, end));
    // The limit counts UTF-16 units, not UTF-8 bytes: "é" is two bytes in the string but one unit.
    if (end && utf8ToUtf16(names.back()).size() > windowsNameUnits) return fail(failure(op, path, nameTooLong));
    rest.remove_prefix(end);
  }
  return names;
}

// Adds a file known only by size and digest. Its parent folder must exist already, and a name that
// is taken, in any case spelling, is refused.
Status MemoryFileSystem::addFile(std::string_view path, std::uint64_t size, std::string_view sha256) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("open", path));
  Node* parent = parentOf(*top_, names);
  if (!parent) return fail(failure("open", path, pathNotFound));
  if (child(*parent, names.back())) return fail(failure("open", path, alreadyExists));
  auto node = std::make_unique<Node>();
  node->name = names.back();
  node->id = nextId_++;
  node->content = std::make_shared<Content>();
  // Without a running hash, finish() returns at once, so tree() cannot overwrite the digest given
  // here.
  node->content->hashing.reset();
  node->content->keepsBytes = false;
  node->content->size = size;
  node->content->sha256 = std::string(sha256);
  parent->children.emplace(windowsCaseKey(names.back()), std::move(node));
  return {};
}

Status MemoryFileSystem::setReadOnly(std::string_view path, bool readOnly) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("chmod", path));
  Node* node = find(*top_, names);
  if (!node) return fail(failure("chmod", path, fileNotFound));
  node->readOnly = readOnly;
  return {};
}

// Folders are refused: they count as in use only through the files below them, as holdsInUse
// finds.
Status MemoryFileSystem::markInUse(std::string_view path, bool inUse) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("open", path));
  Node* node = find(*top_, names);
  if (!node || node->isDirectory) return fail(failure("open", path, fileNotFound));
  node->inUse = inUse;
  return {};
}

std::vector<MemoryFileSystem::Listed> MemoryFileSystem::tree() const {
  const std::lock_guard lock(mutex_);
  std::vector<Listed> out;
  listBelow(*top_, "", out);
  // The recursion puts a folder's contents right after it, which is not the order of the full
  // paths: it gives a, a/b, a.txt, and sorting gives a, a.txt, a/b, because "." comes before "/".
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
  return out;
}

Result<File> MemoryFileSystem::create(std::string_view path, File::Access access, unsigned /*mode*/) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("open", path));
  Node* parent = parentOf(*top_, names);
  if (!parent) return fail(failure("open", path, pathNotFound));
  Node* node = child(*parent, names.back());
  // writeNew fails on anything that has the name, a folder too, before the access checks, so the
  // caller gets "exists" and not "denied".
  if (node && access == File::Access::writeNew) return fail(failure("open", path, fileExists));
  if (node && (node->isDirectory || node->readOnly || node->inUse)) return fail(failure("open", path, accessDenied));
  if (!node) {
    auto made = std::make_unique<Node>();
    made->name = names.back();
    made->id = nextId_++;
    node = made.get();
    parent->children.emplace(windowsCaseKey(names.back()), std::move(made));
  }
  // Creating over a file truncates it and keeps its name's spelling and its identity.
  node->content = std::make_shared<Content>();
  // The last name is put back to the spelling the node keeps, so keepsBytes is asked about the
  // stored file name even when the caller wrote it in another case.
  std::vector<std::string> spelled = names;
  spelled.back() = node->name;
  // readWrite always keeps the bytes, as the writer may read them back; otherwise
  // options_.keepsBytes decides, and without one everything is kept. It is called with mutex_
  // held, so it must not call back into this file system.
  node->content->keepsBytes =
      access == File::Access::readWrite || !options_.keepsBytes || options_.keepsBytes(relativeOf(spelled));
  return File::over(path, std::make_unique<MemoryBody>(std::string(path), node->content, true));
}

Result<File> MemoryFileSystem::openRead(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("open", path));
  bool parentMissing = false;
  Node* node = find(*top_, names, &parentMissing);
  if (!node) return fail(failure("open", path, parentMissing ? pathNotFound : fileNotFound));
  if (node->isDirectory) return fail(failure("open", path, accessDenied));
  return File::over(path, std::make_unique<MemoryBody>(std::string(path), node->content, false));
}

Result<File> MemoryFileSystem::openAppend(std::string_view path) {
  return fail(failure("open", path, "appending is not kept in memory"));
}

Result<std::uint64_t> MemoryFileSystem::freeSpace(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("free space", path));
  (void)names;
  // Reported as unlimited, so a caller that compares its needs with the free space goes on; only a
  // path outside the root or with an overlong name fails.
  return std::numeric_limits<std::uint64_t>::max();
}

Result<FileInfo> MemoryFileSystem::stat(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("stat", path));
  bool parentMissing = false;
  Node* node = find(*top_, names, &parentMissing);
  if (!node) return fail(failure("stat", path, parentMissing ? pathNotFound : fileNotFound));
  return FileInfo{node->isDirectory, node->readOnly, node->isDirectory ? 0 : node->content->size};
}

// Makes each missing folder on the way; existing ones are passed, so a repeated call succeeds. A
// file in the way is met before anything is made, since below a new folder everything is new, so
// that failure leaves the tree as it was.
Status MemoryFileSystem::makeDirs(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("mkdir", path));
  Node* at = top_.get();
  std::string made = root_;
  for (const auto& name : names) {
    // Grows with the walk so that the error names the part that is a file, not the whole path
    // asked for.
    made = joinPath({made, name});
    Node* next = child(*at, name);
    if (!next) {
      auto folder = std::make_unique<Node>();
      folder->name = name;
      folder->isDirectory = true;
      folder->id = nextId_++;
      next = folder.get();
      at->children.emplace(windowsCaseKey(name), std::move(folder));
    } else if (!next->isDirectory) {
      return fail(Error("mkdir " + made + ": not a directory"));
    }
    at = next;
  }
  return {};
}

// Does the work for renameReplace and renameNoReplace and takes mutex_ itself, so neither may hold
// it. All checks come before the first change, so a refused rename leaves the tree untouched.
Status MemoryFileSystem::rename(std::string_view from, std::string_view to, bool replace) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(fromNames, namesOf("rename", from));
  VH_TRY_ASSIGN(toNames, namesOf("rename", to));
  bool parentMissing = false;
  Node* source = find(*top_, fromNames, &parentMissing);
  // An empty fromNames is the root, which cannot be renamed.
  if (!source || fromNames.empty()) return fail(renameFailure(from, to, parentMissing ? pathNotFound : fileNotFound));
  Node* sourceParent = parentOf(*top_, fromNames);
  Node* targetParent = parentOf(*top_, toNames);
  if (!targetParent) return fail(renameFailure(from, to, pathNotFound));
  // A folder moved into itself.
  const std::string fromKey = windowsCaseKey(relativeOf(fromNames)), toKey = windowsCaseKey(relativeOf(toNames));
  // The added "/" limits this to paths really below the source: a to a/b is refused, a to ab is
  // not. Let through, the folder would become its own descendant and be cut off from top_.
  if (source->isDirectory && toKey.size() > fromKey.size() && toKey.starts_with(fromKey + "/")) {
    return fail(renameFailure(from, to,
                              "The process cannot access the file because it is being used by another "
                              "process."));
  }
  // Asked of folders only: a file in use may itself be renamed, which lets a running program be
  // moved aside.
  if (source->isDirectory && holdsInUse(*source)) return fail(renameFailure(from, to, accessDenied));
  Node* target = child(*targetParent, toNames.back());
  // Comes before the `replace` check, so renaming readme.txt to README.txt works with
  // renameNoReplace too and is not taken for a clash with itself.
  if (target == source) {
    // The same file under another spelling: the name takes the new one.
    source->name = toNames.back();
    return {};
  }
  if (target) {
    if (!replace) return fail(renameFailure(from, to, alreadyExists));
    // Only a file can replace, and only a file that is neither read-only nor in use.
    if (target->isDirectory || source->isDirectory || target->readOnly || target->inUse) {
      return fail(renameFailure(from, to, accessDenied));
    }
  }
  // The node is taken out and its old entry erased before it goes in under the new key. Id,
  // content and children move along with it, and parent pointers stay valid because the map owns
  // nodes through pointers.
  auto moved = std::move(sourceParent->children.at(windowsCaseKey(fromNames.back())));
  sourceParent->children.erase(windowsCaseKey(fromNames.back()));
  moved->name = toNames.back();
  // Assigning over an existing target destroys that node; Files open on it keep its Content alive.
  targetParent->children[windowsCaseKey(toNames.back())] = std::move(moved);
  return {};
}

Status MemoryFileSystem::renameReplace(std::string_view from, std::string_view to) { return rename(from, to, true); }
Status MemoryFileSystem::renameNoReplace(std::string_view from, std::string_view to) { return rename(from, to, false); }

Status MemoryFileSystem::remove(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("remove", path));
  bool parentMissing = false;
  Node* node = find(*top_, names, &parentMissing);
  if (!node) return fail(failure("remove", path, parentMissing ? pathNotFound : fileNotFound));
  // The root is turned away here, as parentOf would give null for it below.
  if (names.empty() || node->readOnly || node->inUse) return fail(failure("remove", path, accessDenied));
  if (node->isDirectory && !node->children.empty()) return fail(failure("remove", path, notEmpty));
  parentOf(*top_, names)->children.erase(windowsCaseKey(names.back()));
  return {};
}

Status MemoryFileSystem::removeTree(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("remove", path));
  Node* node = find(*top_, names);
  // Nothing there counts as done, a missing parent included, unlike remove(), which reports it.
  if (!node) return {};
  // A program in use keeps its folders too; everything else goes, read-only or not.
  if (holdsInUse(*node)) return fail(failure("remove", path, accessDenied));
  // The root node has no parent entry to erase and must outlive the call, so it is emptied
  // instead.
  if (names.empty()) {
    top_->children.clear();
    return {};
  }
  parentOf(*top_, names)->children.erase(windowsCaseKey(names.back()));
  return {};
}

Status MemoryFileSystem::clearBlockingAttributes(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("chmod", path));
  bool parentMissing = false;
  Node* node = find(*top_, names, &parentMissing);
  if (!node) return fail(failure("chmod", path, parentMissing ? pathNotFound : fileNotFound));
  // Clears the read-only mark alone; a file in use goes on refusing removal and replacement.
  node->readOnly = false;
  return {};
}

// Gives no reason for a failure: a path outside the root and a missing one both yield nullopt. The
// first field is 0 for all nodes, so the node's id alone tells two apart.
std::optional<FileId> MemoryFileSystem::fileId(std::string_view path) {
  const std::lock_guard lock(mutex_);
  auto names = namesOf("open", path);
  if (!names) return std::nullopt;
  Node* node = find(*top_, *names);
  if (!node) return std::nullopt;
  return FileId{0, node->id};
}

Result<std::vector<DirEntry>> MemoryFileSystem::listDirectory(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("list", path));
  bool parentMissing = false;
  Node* node = find(*top_, names, &parentMissing);
  if (!node) return fail(failure("list", path, pathNotFound));
  if (!node->isDirectory) return fail(failure("list", path, notAFolder));
  std::vector<DirEntry> out;
  // Entries come in case-key order with the spelling they were made with. The last field is
  // isLink, false because this tree has no links.
  for (const auto& [key, entry] : node->children) out.push_back({entry->name, entry->isDirectory, false});
  return out;
}

// Windows keeps the lock file only while it is held (it is opened delete-on-close), so no file
// is shown for it; a second take while the first lasts finds it held.
Result<std::optional<FileLock>> MemoryFileSystem::tryLock(std::string_view path) {
  const std::lock_guard lock(mutex_);
  VH_TRY_ASSIGN(names, namesOf("open", path));
  if (!parentOf(*top_, names)) return fail(failure("open", path, pathNotFound));
  // Keyed by case key, so two spellings of one path contend for the same lock.
  std::weak_ptr<void>& held = locks_[windowsCaseKey(relativeOf(names))];
  // An empty optional is a success that says "held by someone else"; failures are kept for bad
  // paths.
  if (!held.expired()) return std::optional<FileLock>();
  auto token = std::make_shared<int>(0);
  // The map keeps only a weak reference, so the lock frees itself once the last owner of the token
  // lets go, with no unlock call here.
  held = token;
  return std::optional<FileLock>(FileLock::over(std::move(token)));
}

// No other process holds anything here.
Status MemoryFileSystem::awaitRelease(std::string_view) { return {}; }

namespace {

// The same tree, its steps waiting from another budget: nothing here waits for another process,
// but the update's own pauses between tries draw on the budget it is given.
class BudgetView final : public FileSystem {
 public:
  // Owns neither: the file system and the budget, when there is one, must both outlive the view.
  BudgetView(MemoryFileSystem& files, HoldBudget* budget) : files_(files), budget_(budget) {}

  Result<File> create(std::string_view path, File::Access access, unsigned mode) override {
    return files_.create(path, access, mode);
  }
  Result<File> openRead(std::string_view path) override { return files_.openRead(path); }
  Result<File> openAppend(std::string_view path) override { return files_.openAppend(path); }
  Result<std::uint64_t> freeSpace(std::string_view path) override { return files_.freeSpace(path); }
  Result<FileInfo> stat(std::string_view path) override { return files_.stat(path); }
  Status makeDirs(std::string_view path) override { return files_.makeDirs(path); }
  Status renameReplace(std::string_view from, std::string_view to) override { return files_.renameReplace(from, to); }
  Status renameNoReplace(std::string_view from, std::string_view to) override {
    return files_.renameNoReplace(from, to);
  }
  Status remove(std::string_view path) override { return files_.remove(path); }
  Status removeTree(std::string_view path) override { return files_.removeTree(path); }
  Status clearBlockingAttributes(std::string_view path) override { return files_.clearBlockingAttributes(path); }
  std::optional<FileId> fileId(std::string_view path) override { return files_.fileId(path); }
  Result<std::vector<DirEntry>> listDirectory(std::string_view path) override { return files_.listDirectory(path); }
  Result<std::optional<FileLock>> tryLock(std::string_view path) override { return files_.tryLock(path); }
  Status awaitRelease(std::string_view path) override { return files_.awaitRelease(path); }
  HoldBudget* holdBudget() override { return budget_; }
  // Goes to the underlying file system, so a view of a view is a plain view with the new budget
  // and they do not stack.
  std::unique_ptr<FileSystem> drawingOn(HoldBudget* budget) override { return files_.drawingOn(budget); }

 private:
  MemoryFileSystem& files_;
  HoldBudget* budget_;
};

}  // namespace

// Null means no shared budget, which retryWhileHeld takes as leave to use its own schedule.
HoldBudget* MemoryFileSystem::holdBudget() { return nullptr; }

std::unique_ptr<FileSystem> MemoryFileSystem::drawingOn(HoldBudget* budget) {
  return std::make_unique<BudgetView>(*this, budget);
}

}  // namespace vh::platform
