#pragma once
// What differs by operating system, behind one header; CMake chooses one file per system and
// concern (files_win32.cpp / files_posix.cpp for the file system, process_win32.cpp /
// process_posix.cpp for processes and the environment). Paths are UTF-8 text with Windows
// rules; they become wide UTF-16 at the Win32 call, and on Linux a backslash becomes "/".
//
// Errors keep the system's own words (FormatMessageW / strerror) with the operation and the
// path, e.g. "open C:\x\a.txt: Access is denied." and, for a rename, both paths.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/handle.h"

namespace vh::platform {

class HoldBudget;  // hold_retry.h

// The steps that another process may hold up for a moment on Windows (creating, renaming,
// removing, awaitRelease) wait it out within `budget` (hold_retry.h); null: each step has the
// retry schedule to itself. A file system passes its own budget (file_system.h).

// What an open File reads and writes when it is not one of the system's files: a file system
// kept in memory (memory_file_system.h) hands out Files over its own content, so that the code
// writing through a FileSystem cannot tell the two apart. Each member keeps File's contract.
class FileBody {
 public:
  virtual ~FileBody() = default;
  virtual Status write(std::span<const std::uint8_t> data) = 0;
  virtual Result<std::size_t> read(std::span<std::uint8_t> data) = 0;
  virtual Status readAt(std::uint64_t offset, std::span<std::uint8_t> data) = 0;
  virtual Result<std::uint64_t> size() = 0;
  virtual Status flush() = 0;
  virtual Status close() = 0;
  virtual bool isOpen() const = 0;
};

// An open file. Move-only; the destructor closes it (errors ignored).
class File {
 public:
  // What create opens the new file for; reading alone is openRead's. writeNew: for writing, and
  // only where nothing stands yet, so that a file another program made at the name is never
  // truncated (the create fails, "exists", and the file stays).
  enum class Access { writeOnly, readWrite, writeNew };

  // Creates the file if missing, truncates it if present. `mode` is the POSIX permission
  // (0644, 0666, 0755); on Windows only "not read-only" follows from it.
  static Result<File> create(std::string_view path, Access access, unsigned mode, HoldBudget* budget = nullptr);
  static Result<File> openRead(std::string_view path);
  // A file whose reads and writes go to `body`; `path` names it in messages.
  static File over(std::string_view path, std::unique_ptr<FileBody> body);
  // Opens an existing file for writing at its end, so that what is written follows what it
  // holds; a missing file is an error (nothing is created).
  static Result<File> openAppend(std::string_view path);

  // Writes all of `data` or fails.
  Status write(std::span<const std::uint8_t> data);
  // Reads up to data.size() bytes at the current position; 0 means end of file.
  Result<std::size_t> read(std::span<std::uint8_t> data);
  // Reads exactly data.size() bytes at `offset` (does not move the position); a short file
  // is an error.
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> data);
  Result<std::uint64_t> size();
  // Makes what was written reach the disk before anything that depends on it (FlushFileBuffers,
  // fsync): a file that a commit record will name must survive a power cut.
  Status flush();
  // Closes now and reports the system's close error; the file is closed either way.
  Status close();
  bool isOpen() const;

 private:
  // The same steps on the system's file (files_win32.cpp / files_posix.cpp).
  Status systemWrite(std::span<const std::uint8_t> data);
  Result<std::size_t> systemRead(std::span<std::uint8_t> data);
  Status systemReadAt(std::uint64_t offset, std::span<std::uint8_t> data);
  Result<std::uint64_t> systemSize();
  Status systemFlush();
  Status systemClose();
  bool systemIsOpen() const;

  std::string path_;
  std::unique_ptr<FileBody> body_;  // set: not the system's file
#ifdef _WIN32
  Handle handle_;
#else
  Fd fd_;
#endif
};

// A hold on one file that no second process (or second holder in this one) can take while it
// lasts, and that ends with the process however it ends. On Windows the file is opened without
// sharing and deleted when closed; on Linux it is locked with flock and stays.
class FileLock {
 public:
  // nullopt: someone else holds it. An error: the file cannot be made or opened (a folder
  // that refuses new files), which says nothing about other holders.
  static Result<std::optional<FileLock>> tryTake(std::string_view path);
  // A hold that is no file of the system's: it lasts as long as `token` does (the last copy of
  // it is this lock's), which is how a file system kept in memory tells whether it is held.
  static FileLock over(std::shared_ptr<void> token);

 private:
  std::shared_ptr<void> token_;
#ifdef _WIN32
  Handle handle_;
#else
  Fd fd_;
#endif
};

// Waits, within `budget` (hold_retry.h), until no other process keeps the
// file at `path` from being renamed (a scanner reading it without delete sharing); the error
// of the last try otherwise. Nothing to wait for on Linux.
Status awaitRelease(std::string_view path, HoldBudget* budget = nullptr);

struct FileInfo {
  bool isDirectory = false;
  bool readOnly = false;
  std::uint64_t size = 0;  // 0 for a folder
};

// The attributes of what is at `path`; an error when nothing is there or it cannot be read.
Result<FileInfo> stat(std::string_view path);

// Creates the folder and every missing parent (permission 0755); an existing folder is fine.
// A file in the way is an error naming it: "mkdir <that file>: not a directory".
Status makeDirs(std::string_view path);
// Renames, replacing an existing file at `to` (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
Status renameReplace(std::string_view from, std::string_view to, HoldBudget* budget = nullptr);
// Renames onto a name that must be free: fails when anything is at `to`, which stays as it is.
Status renameNoReplace(std::string_view from, std::string_view to, HoldBudget* budget = nullptr);
// Removes a file or an empty folder.
Status remove(std::string_view path, HoldBudget* budget = nullptr);
// Removes a file, or a folder with everything in it; nothing there is not an error. Links
// inside are removed themselves, never followed; read-only files go too. A path ending in
// "." or ".." is refused.
Status removeTree(std::string_view path, HoldBudget* budget = nullptr);
// Clears the attributes that make Windows refuse to replace or delete a file: read-only,
// hidden and system (on Linux: adds the owner's write permission).
Status clearBlockingAttributes(std::string_view path);

// The bytes this user may still write on the volume that holds the existing folder `path`
// (quotas and reserved blocks counted: what a write would meet).
Result<std::uint64_t> freeSpace(std::string_view path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // of what the entry leads to, a link followed
  bool isLink = false;       // a symbolic link (on Windows also a junction)
};
// The entries of a folder, without "." and "..", in the system's order.
Result<std::vector<DirEntry>> listDirectory(std::string_view path);

// What makes a file itself, whatever path names it: the volume and the file's number on it
// (device and inode on Linux).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of what exists at `path` (a file or a folder); nullopt when it cannot be asked.
std::optional<FileId> fileId(std::string_view path);

// True when both paths name the same existing file (same volume and file id / device and
// inode), whatever their spelling or letter case; false when either cannot be opened.
bool sameFile(std::string_view a, std::string_view b);

Result<std::vector<std::uint8_t>> readFile(std::string_view path);
// Create or truncate, write everything, close (its error reported).
Status writeFile(std::string_view path, std::span<const std::uint8_t> data, unsigned mode);

struct ProcessStart {
  std::string program;            // the program's path, used as given (no search)
  std::vector<std::string> args;  // the arguments after the program's own name
  std::string workingDir;         // empty: the caller's working folder
  bool hideWindow = false;        // Windows: start the child's window hidden
};
// Starts a program with the parent's environment and the null device on standard input,
// output and error, and no other handle or descriptor of ours, inheritable or not; arguments are quoted by the standard
// Windows rules. Returns as soon as the child has started, and never learns how it ends.
Status startProcess(const ProcessStart& start);
// The same, then waits for the child and gives its exit code (on POSIX, 128 + the signal
// for a child ended by one). A failed wait is an error, never an exit code.
Result<int> runProcess(const ProcessStart& start);

#ifdef _WIN32
// UTF-8 <-> the UTF-16 of the W functions (wchar_t is 16 bits there), by utf8ToUtf16 and
// utf16ToUtf8: ill-formed input becomes U+FFFD.
std::wstring toWide(std::string_view text);
std::string fromWide(std::wstring_view text);

// A wide entry point's arguments as UTF-8. Also puts standard error in binary mode: our
// messages are UTF-8 with bare line feeds, and the C runtime would add carriage returns.
std::vector<std::string> programArgs(int argc, wchar_t** argv);

// The words for the error `code`: the message table of the module `module` when this process
// has it loaded (such as "winhttp.dll", whose codes the system's table may lack), else the
// system's; empty when neither has any (Wine's winhttp.dll has no table).
std::string moduleErrorText(const wchar_t* module, unsigned long code);
#endif

// The full path of the running executable; empty when the system cannot tell.
std::string executablePath();

// The process's current folder; empty when the system cannot tell.
std::string currentDirectory();

// The variable's value; nullopt when it is not set (an empty value is set).
std::optional<std::string> getEnv(std::string_view name);

// Fills `out` from the operating system's random generator (BCryptGenRandom, getrandom), for
// secrets such as a new signing key. An error only when the system refuses.
Status systemRandom(std::span<std::uint8_t> out);

// The native form of a program path (for messages and tests): on Linux "\" becomes "/".
std::string nativePath(std::string_view path);

}  // namespace vh::platform
