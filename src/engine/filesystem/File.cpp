// Raw and home files: opening with explicit modes, moves, deletes, listings.
#include "engine/filesystem/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/Path.h"

namespace FS {

namespace {
// Wraps stdio streams and POSIX calls and reports their results through std::error_code
// references. HomePath checks a relative path, joins it to the home directory and hands it to
// RawPath, which does the disk work. Steps that must branch on a failure use a local code first,
// because the caller's reference may be the throwing sentinel, which never holds an error to test.
// Stream calls that fail with errno at 0 get a fallback number, since 0 would mean success.
int ErrnoOr(int fallback) {
    return errno ? errno : fallback;
}
} // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (stream_) std::fclose(stream_);
        stream_ = other.stream_;
        other.stream_ = nullptr;
    }
    return *this;
}

File::~File() {
    if (stream_) std::fclose(stream_);
}

size_t File::Read(void* buffer, size_t length, std::error_code& err) const {
    // Cleared so that a number left by an earlier call is not reported as this read's error.
    errno = 0;
    size_t count = std::fread(buffer, 1, length, stream_);
    if (count != length && std::ferror(stream_)) {
        SetErrorCodeSystem(err, ErrnoOr(EIO));
        return count;
    }
    ClearErrorCode(err);
    return count;
}

// Success means that the stream took the data. Buffered bytes may reach the file only on a flush
// or close, so a full disk can first show up in Close, and a caller that depends on the data must
// check the error there.
void File::Write(const void* data, size_t length, std::error_code& err) const {
    errno = 0;
    if (std::fwrite(data, 1, length, stream_) != length) {
        SetErrorCodeSystem(err, ErrnoOr(EIO));
        return;
    }
    ClearErrorCode(err);
}

// Asks the system for the size, so output still waiting in the stream's buffer is not counted and
// the read position plays no part.
uint64_t File::Length(std::error_code& err) const {
    struct stat st;
    if (fstat(fileno(stream_), &st) != 0) {
        SetErrorCodeSystem(err, errno);
        return 0;
    }
    ClearErrorCode(err);
    return static_cast<uint64_t>(st.st_size);
}

// The buffer is sized for the whole file, but reading starts at the current position and the
// string is then cut to what arrived: with 40 of 100 bytes already read, the result has 60. Bytes
// added to the file after it was measured are not read.
std::string File::ReadAll(std::error_code& err) const {
    std::error_code local;
    uint64_t length = Length(local);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    std::string out(length, '\0');
    size_t count = Read(&out[0], out.size(), local);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    out.resize(count);
    ClearErrorCode(err);
    return out;
}

void File::Close(std::error_code& err) {
    if (!stream_) return;
    FILE* stream = stream_;
    // Forgotten before fclose, because the stream is gone even when fclose fails and the
    // destructor would otherwise close it again.
    stream_ = nullptr;
    if (std::fclose(stream) != 0) {
        SetErrorCodeSystem(err, errno);
        return;
    }
    ClearErrorCode(err);
}

namespace RawPath {

namespace {
struct ModeInfo {
    int flags;
    const char* streamMode;
};

// Creating and truncating are done by the open flags, as fdopen with "wb" does not truncate; the
// stream mode only has to agree with the access mode. MODE_EDIT lacks O_TRUNC, so existing
// contents stay and writing starts at the beginning.
ModeInfo GetModeInfo(OpenMode mode) {
    switch (mode) {
    case OpenMode::MODE_WRITE: return {O_WRONLY | O_CREAT | O_TRUNC, "wb"};
    case OpenMode::MODE_APPEND: return {O_WRONLY | O_CREAT | O_APPEND, "ab"};
    case OpenMode::MODE_EDIT: return {O_RDWR | O_CREAT, "rb+"};
    case OpenMode::MODE_READ: break;
    }
    return {O_RDONLY, "rb"};
}

// One attempt; on failure returns null with errno set.
FILE* TryOpen(const std::string& path, OpenMode mode, FilePerms perms) {
    ModeInfo info = GetModeInfo(mode);
    int fd = open(path.c_str(), info.flags | O_CLOEXEC, static_cast<mode_t>(perms));
    if (fd == -1) return nullptr;
    if (mode == OpenMode::MODE_READ) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            // close may overwrite errno, which Open reads after this function returns null, so the
            // number is kept across it.
            int saved = errno;
            close(fd);
            errno = saved;
            return nullptr;
        }
        // Opening a directory for reading succeeds on POSIX systems, so it is turned down here
        // instead of failing at the first read.
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            errno = EISDIR;
            return nullptr;
        }
    } else if (perms == FilePerms::SECRET && fchmod(fd, static_cast<mode_t>(perms)) != 0) {
        // An older copy of the file may have wider permissions.
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    FILE* stream = fdopen(fd, info.streamMode);
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}
} // namespace

File Open(Str::StringRef path, OpenMode mode, std::error_code& err) {
    return Open(path, mode, FilePerms::SHARED, err);
}

File Open(Str::StringRef path, OpenMode mode, FilePerms perms, std::error_code& err) {
    std::string p = path.str();
    FILE* stream = TryOpen(p, mode, perms);
    // Parent directories are created only after a writing open failed with ENOENT, followed by a
    // single second attempt. For a reading open a missing file is the final answer.
    if (!stream && mode != OpenMode::MODE_READ && errno == ENOENT) {
        std::error_code createErr;
        CreatePathTo(p, createErr);
        if (createErr) {
            SetErrorCode(err, createErr);
            return {};
        }
        stream = TryOpen(p, mode, perms);
    }
    if (!stream) {
        SetErrorCodeSystem(err, errno);
        return {};
    }
    ClearErrorCode(err);
    return File(stream);
}

bool FileExists(Str::StringRef path) {
    struct stat st;
    return stat(path.str().c_str(), &st) == 0;
}

Timestamp FileTimestamp(Str::StringRef path, std::error_code& err) {
    struct stat st;
    if (stat(path.str().c_str(), &st) != 0) {
        SetErrorCodeSystem(err, errno);
        return Timestamp();
    }
    ClearErrorCode(err);
    // The status-change time also moves when a file's modification time is set back, so a file
    // copied in with its old date still shows a recent time. Whole seconds become nanoseconds: 5
    // turns into 5000000000.
    int64_t seconds = std::max<int64_t>(st.st_mtime, st.st_ctime);
    return Timestamp(std::chrono::duration<int64_t, std::nano>(seconds * 1000000000));
}

void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err) {
    std::string d = dest.str(), s = src.str();
    if (rename(s.c_str(), d.c_str()) == 0) {
        ClearErrorCode(err);
        return;
    }
    // Any failed rename leads to the copy, not only one across file systems; if the source does
    // not exist, the open below reports it.
    std::error_code local;
    File from = Open(s, OpenMode::MODE_READ, local);
    if (local) return SetErrorCode(err, local);
    File to = Open(d, OpenMode::MODE_WRITE, local);
    if (local) return SetErrorCode(err, local);
    CopyFileData(from, to, local);
    if (local) return SetErrorCode(err, local);
    // Closing writes out the last buffered data, so its error must be checked before the source is
    // deleted. Until then every failure leaves the source in place.
    to.Close(local);
    if (local) return SetErrorCode(err, local);
    from.Close(local);
    DeleteFile(s, err);
}

void DeleteFile(Str::StringRef path, std::error_code& err) {
    if (unlink(path.str().c_str()) != 0) {
        SetErrorCodeSystem(err, errno);
        return;
    }
    ClearErrorCode(err);
}

void CreatePathTo(Str::StringRef path, std::error_code& err) {
    std::string p = path.str();
    // Leading slashes are skipped so that an absolute path does not start with an attempt to
    // create an empty name. "/a/b/c.txt" then yields the prefixes "/a" and "/a/b"; the last
    // component has no slash after it and is left alone.
    size_t pos = 0;
    while (pos < p.size() && p[pos] == '/') pos++;
    for (; pos < p.size(); pos++) {
        if (p[pos] != '/') continue;
        std::string prefix = p.substr(0, pos);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // EEXIST is accepted because another thread or process may create the directory between
        // the stat and this call.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            SetErrorCodeSystem(err, errno);
            return;
        }
    }
    ClearErrorCode(err);
}

void CopyFileData(const File& src, const File& dest, std::error_code& err) {
    std::unique_ptr<char[]> buffer(new char[COPY_CHUNK_SIZE]);
    std::error_code local;
    while (true) {
        size_t count = src.Read(buffer.get(), COPY_CHUNK_SIZE, local);
        if (local) return SetErrorCode(err, local);
        // Read treats a short count at end of file as success, so a count of zero is what ends the
        // loop.
        if (count == 0) break;
        dest.Write(buffer.get(), count, local);
        if (local) return SetErrorCode(err, local);
    }
    ClearErrorCode(err);
}

DirectoryRange ListFiles(Str::StringRef path, std::error_code& err) {
    std::string dir = path.str();
    // Advance puts its own slash between directory and name.
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    DIR* stream = opendir(dir.c_str());
    if (!stream) {
        SetErrorCodeSystem(err, errno);
        return {};
    }
    DirectoryRange range;
    struct stat st;
    if (fstat(dirfd(stream), &st) == 0) {
        range.dev_ = st.st_dev;
        range.ino_ = st.st_ino;
    }
    // The deleter closes the directory when the last copy of the range lets go of it. Copies share
    // one read position, so advancing one takes entries away from the others.
    range.stream_ = std::shared_ptr<void>(stream, [](void* d) { closedir(static_cast<DIR*>(d)); });
    range.path_ = std::move(dir);
    // The first entry is fetched at once, so a returned range either has a current name or is
    // already at its end.
    range.Advance(err);
    return range;
}

bool DirectoryRange::Advance(std::error_code& err) {
    while (stream_) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // has to be 0 beforehand.
        errno = 0;
        struct dirent* entry = readdir(static_cast<DIR*>(stream_.get()));
        if (!entry) {
            int saved = errno;
            // Dropping the stream is what makes AtEnd true, and it happens before an error is
            // reported because that may throw.
            stream_.reset();
            if (saved) {
                SetErrorCodeSystem(err, saved);
                return false;
            }
            break;
        }
        Str::StringRef name = entry->d_name;
        if (!Path::IsValid(name, false)) continue;
        std::string full = path_ + "/" + entry->d_name;
        struct stat st;
        // Follows symlinks; a dangling one is skipped.
        if (stat(full.c_str(), &st) != 0) continue;
        current_ = name.str();
        if (!S_ISREG(st.st_mode)) current_.push_back('/');
        ClearErrorCode(err);
        return true;
    }
    ClearErrorCode(err);
    return false;
}

RecursiveDirectoryRange ListFilesRecursive(Str::StringRef path, std::error_code& err) {
    std::string root = path.str();
    if (!root.empty() && root.back() != '/') root.push_back('/');
    std::error_code local;
    DirectoryRange top = ListFiles(root, local);
    if (local) {
        SetErrorCode(err, local);
        return {};
    }
    ClearErrorCode(err);
    RecursiveDirectoryRange range;
    // An empty directory gives a range with an empty stack, which counts as being at the end.
    if (top.AtEnd()) return range;
    range.current_ = top.Current();
    range.root_ = std::move(root);
    range.stack_.push_back(std::move(top));
    return range;
}

// Compares device and inode, since a directory reached through a symlink has a different path.
// Only the levels now open are checked, so a directory linked from two siblings is listed under
// both.
bool RecursiveDirectoryRange::IsOnStack(dev_t dev, ino_t ino) const {
    for (const DirectoryRange& level : stack_) {
        if (level.Device() == dev && level.Inode() == ino) return true;
    }
    return false;
}

// Goes down first, then sideways, then up. With "a/" current, its first entry gives "a/x" and the
// next "a/y"; when that level runs out it is popped, "a/" is cut to nothing and the top level
// supplies the next name. stack_ holds one open listing for each directory level of current_.
bool RecursiveDirectoryRange::Advance(std::error_code& err) {
    std::error_code local;
    if (!current_.empty() && current_.back() == '/') {
        DirectoryRange sub = ListFiles(root_ + current_, local);
        if (local) {
            // An error ends the whole walk: the stack is emptied before SetErrorCode, which may
            // throw.
            stack_.clear();
            SetErrorCode(err, local);
            return false;
        }
        // A symlink back to an ancestor would otherwise recurse for ever.
        if (!sub.AtEnd() && !IsOnStack(sub.Device(), sub.Inode())) {
            current_ += sub.Current();
            stack_.push_back(std::move(sub));
            ClearErrorCode(err);
            return true;
        }
    }
    while (!stack_.empty()) {
        // The search starts at the second-last character to step over a directory's own trailing
        // slash: "a/b/" is cut to "a/", and "b/" to the empty string.
        size_t sep = current_.size() < 2 ? std::string::npos : current_.rfind('/', current_.size() - 2);
        current_.resize(sep == std::string::npos ? 0 : sep + 1);
        if (stack_.back().Advance(local)) {
            current_ += stack_.back().Current();
            ClearErrorCode(err);
            return true;
        }
        if (local) {
            stack_.clear();
            SetErrorCode(err, local);
            return false;
        }
        stack_.pop_back();
    }
    ClearErrorCode(err);
    return false;
}

} // namespace RawPath

namespace {
// The string is built on first use. No lock guards it, so the path has to be set before other
// threads read it.
std::string& HomePathStorage() {
    static std::string path;
    return path;
}
} // namespace

void SetHomePath(Str::StringRef path) {
    HomePathStorage() = path.str();
}

const std::string& GetHomePath() {
    return HomePathStorage();
}

namespace HomePath {

namespace {
// On a refusal the error is already set, or thrown for the sentinel, so callers just return.
bool Validate(Str::StringRef path, bool allowDirectory, std::error_code& err) {
    if (Path::IsValid(path, allowDirectory)) return true;
    SetErrorCodeFilesystem(err, filesystem_error::invalid_filename);
    return false;
}
} // namespace

File Open(Str::StringRef path, OpenMode mode, std::error_code& err) {
    return Open(path, mode, FilePerms::SHARED, err);
}

File Open(Str::StringRef path, OpenMode mode, FilePerms perms, std::error_code& err) {
    // The check must come before the join, as it judges the relative path the caller gave, not the
    // absolute one.
    if (!Validate(path, false, err)) return {};
    return RawPath::Open(Path::Build(GetHomePath(), path), mode, perms, err);
}

File OpenWrite(Str::StringRef path, std::error_code& err) {
    return Open(path, OpenMode::MODE_WRITE, err);
}

bool FileExists(Str::StringRef path) {
    if (!Path::IsValid(path, false)) return false;
    return RawPath::FileExists(Path::Build(GetHomePath(), path));
}

void DeleteFile(Str::StringRef path, std::error_code& err) {
    if (!Validate(path, false, err)) return;
    RawPath::DeleteFile(Path::Build(GetHomePath(), path), err);
}

void MoveFile(Str::StringRef dest, Str::StringRef src, std::error_code& err) {
    // Both names are checked before the disk is touched; the first bad one stops the test and
    // supplies the error.
    if (!Validate(dest, false, err) || !Validate(src, false, err)) return;
    RawPath::MoveFile(Path::Build(GetHomePath(), dest), Path::Build(GetHomePath(), src), err);
}

RawPath::DirectoryRange ListFiles(Str::StringRef path) {
    // The result needs no test, because a refusal throws through the sentinel.
    Validate(path, true, ThrowingErrorCode);
    return RawPath::ListFiles(Path::Build(GetHomePath(), path), ThrowingErrorCode);
}

} // namespace HomePath

} // namespace FS
