// Owned open files and the operations on raw operating-system paths and on
// paths below the home directory. Every operation that can fail takes an error
// reference last (see ErrorCategory.h); the default throws std::system_error.
// Callable from any thread; a File or a range is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/String.h"
#include "engine/filesystem/ErrorCategory.h"
#include "engine/filesystem/RangeIterator.h"

namespace FS {

enum class OpenMode : int {
    MODE_READ = 0,
    MODE_WRITE = 1,
    MODE_APPEND = 2,
    MODE_EDIT = 3,
};

// Permission bits of a file created by a writing open. The umask can only
// narrow them; it is never changed by the file system.
enum class FilePerms : int {
    SHARED = 0666,
    // Keys, passwords and other secrets: owner only. An existing file opened
    // this way is narrowed to 0600 too.
    SECRET = 0600,
};

// Nanoseconds since the Unix epoch.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<int64_t, std::nano>>;

class File {
public:
    File() = default;
    explicit File(FILE* stream) : stream_(stream) {}
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Closes the stream, ignoring errors.
    ~File();

    explicit operator bool() const { return stream_ != nullptr; }

    // Short counts at end of file are success; an error only when the stream
    // reports one.
    size_t Read(void* buffer, size_t length, std::error_code& err = ThrowingErrorCode) const;
    // Writes everything or reports the errno error.
    void Write(const void* data, size_t length, std::error_code& err = ThrowingErrorCode) const;
    // Size from the descriptor's status; 0 on error.
    uint64_t Length(std::error_code& err = ThrowingErrorCode) const;
    std::string ReadAll(std::error_code& err = ThrowingErrorCode) const;
    // Without a stream does nothing and leaves err alone. The file is closed
    // afterwards even when closing reports an error.
    void Close(std::error_code& err = ThrowingErrorCode);

    // The stream itself, for the legacy handle API (flush, seek, tell).
    FILE* GetHandle() const { return stream_; }

private:
    FILE* stream_ = nullptr;
};

namespace RawPath {

// Files of one directory, names relative to it; directories and symlinks to
// directories carry a trailing "/". Invalid and hidden names and dangling
// symlinks are skipped. Copies share the open stream.
class DirectoryRange {
public:
    using iterator = RangeIterator<DirectoryRange>;

    DirectoryRange() = default;
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }
    bool AtEnd() const { return !stream_; }
    const std::string& Current() const { return current_; }
    // Steps to the next entry; false at the end (with err set on an error).
    bool Advance(std::error_code& err = ThrowingErrorCode);

    // Identity of the listed directory, for loop detection.
    dev_t Device() const { return dev_; }
    ino_t Inode() const { return ino_; }

private:
    friend DirectoryRange ListFiles(Str::StringRef, std::error_code&);
    std::string current_;
    std::shared_ptr<void> stream_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Every file and directory below a root, paths relative to it, a directory
// before its contents. A directory reached again through a symlink inside
// itself is reported but not entered a second time.
class RecursiveDirectoryRange {
public:
    using iterator = RangeIterator<RecursiveDirectoryRange>;

    RecursiveDirectoryRange() = default;
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }
    bool AtEnd() const { return stack_.empty(); }
    const std::string& Current() const { return current_; }
    bool Advance(std::error_code& err = ThrowingErrorCode);

private:
    friend RecursiveDirectoryRange ListFilesRecursive(Str::StringRef, std::error_code&);
    bool IsOnStack(dev_t dev, ino_t ino) const;
    std::string current_;
    std::string root_;
    std::vector<DirectoryRange> stack_;
};

// Creates missing files and directories with explicit modes (see FilePerms);
// missing parent directories are created for writing modes.
File Open(Str::StringRef path, OpenMode mode, std::error_code& err = ThrowingErrorCode);
File Open(Str::StringRef path, OpenMode mode, FilePerms perms, std::error_code& err = ThrowingErrorCode);
// Whether the path's status can be read (a directory counts).
bool FileExists(Str::StringRef path);
// The later of modification and status-change time, whole seconds; 0 on error.
Timestamp FileTimestamp(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
// Rename, or copy and delete when renaming fails (across file systems).
void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err = ThrowingErrorCode);
void DeleteFile(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
// Creates every missing directory up to the last "/" with mode 0700.
void CreatePathTo(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
// Copies the rest of src into dest in 65536-byte chunks.
void CopyFileData(const File& src, const File& dest, std::error_code& err = ThrowingErrorCode);
DirectoryRange ListFiles(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
RecursiveDirectoryRange ListFilesRecursive(Str::StringRef path, std::error_code& err = ThrowingErrorCode);

} // namespace RawPath

// The absolute home directory, set once during start-up.
void SetHomePath(Str::StringRef path);
const std::string& GetHomePath();

namespace HomePath {

// Every operation refuses a path failing Path::IsValid (directories refused)
// with filesystem error 1 before touching the disk.
File Open(Str::StringRef path, OpenMode mode, std::error_code& err = ThrowingErrorCode);
File Open(Str::StringRef path, OpenMode mode, FilePerms perms, std::error_code& err = ThrowingErrorCode);
File OpenWrite(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
// False for invalid paths; no error reference.
bool FileExists(Str::StringRef path);
void DeleteFile(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err = ThrowingErrorCode);
// Directories allowed; the empty path lists the home directory. Always throws.
RawPath::DirectoryRange ListFiles(Str::StringRef path);

} // namespace HomePath

} // namespace FS
