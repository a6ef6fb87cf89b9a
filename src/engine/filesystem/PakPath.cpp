// Reading, copying, listing and completing files of the loaded packages.
#include "engine/filesystem/PakPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "engine/core/Log.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/Path.h"
#include "engine/filesystem/ZipAccess.h"

namespace FS {
namespace PakPath {

namespace {

// Matches the whole package path exactly. The pointer goes into the loaded map and lasts until an
// unload or a rolled-back load erases the entry.
const LoadedFileEntry* Lookup(Str::StringRef path) {
    const LoadedFileMap& files = GetLoadedFiles();
    auto it = files.find(path.str());
    if (it == files.end()) return nullptr;
    return &it->second;
}

std::string ReadFromDir(const LoadedPakInfo& pak, Str::StringRef path, std::error_code& err) {
    std::error_code local;
    File f = RawPath::Open(Path::Build(pak.path, path), OpenMode::MODE_READ, local);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    uint64_t length = f.Length(local);
    if (!local && length > MAX_READ_SIZE) local = std::error_code(EFBIG, std::generic_category());
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    std::string out(static_cast<size_t>(length), '\0');
    size_t count = f.Read(&out[0], out.size(), local);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    // The file may have shrunk since its length was taken.
    out.resize(count);
    ClearErrorCode(err);
    return out;
}

void ThrowZipResult(int result) {
    std::error_code code;
    SetZipResultError(code, result);
    throw std::system_error(code);
}

} // namespace

DirectoryRange MakeRange(Str::StringRef path, bool recursive) {
    DirectoryRange range;
    range.prefix_ = path.str();
    // The trailing slash keeps "maps" from matching "maps2/a.bsp". An empty path stays empty and
    // matches every loaded file.
    if (!range.prefix_.empty() && range.prefix_.back() != '/') range.prefix_.push_back('/');
    range.pos_ = GetLoadedFiles().begin();
    range.end_ = GetLoadedFiles().end();
    range.recursive_ = recursive;
    // Moves to the first match, so AtEnd is already true for a directory without files; both
    // listing functions rely on that.
    range.Advance();
    return range;
}

bool DirectoryRange::Advance() {
    if (pos_ == end_) return false;
    // The first call has to test the element begin() gave; later calls step past the one already
    // returned.
    if (started_) ++pos_;
    started_ = true;
    for (; pos_ != end_; ++pos_) {
        const std::string& key = pos_->first;
        if (!Str::IsPrefix(prefix_, key)) continue;
        // A further slash after the prefix means a file in a subdirectory. With prefix "maps/" the
        // search starts at 5: "maps/a.bsp" is kept as "a.bsp", while "maps/b/c.bsp" has a slash at
        // 6 and is skipped.
        if (!recursive_ && key.find('/', prefix_.size()) != std::string::npos) continue;
        current_ = key.substr(prefix_.size());
        return true;
    }
    return false;
}

// Null when no loaded package holds the path. The pointer goes into the package list, so a load or
// unload can invalidate it.
const LoadedPakInfo* LocateFile(Str::StringRef path) {
    const LoadedFileEntry* entry = Lookup(path);
    if (!entry) return nullptr;
    return &GetLoadedPaks()[entry->pakIndex];
}

bool FileExists(Str::StringRef path) {
    return Lookup(path) != nullptr;
}

// A member that is listed but cannot be read whole (a CRC error, a size that
// lies) means a damaged package: callers only see that the read failed, so
// the package and the member are named here.
static void ReportDamagedMember(const LoadedPakInfo& pak, Str::StringRef path, const std::error_code& err) {
    Logger().Warn("Could not read '%s' from package %s: %s", path, pak.path, err.message());
}

std::string ReadFile(Str::StringRef path, std::error_code& err) {
    const LoadedFileEntry* entry = Lookup(path);
    if (!entry) {
        SetErrorCodeFilesystem(err, filesystem_error::no_such_file);
        return "";
    }
    const LoadedPakInfo& pak = GetLoadedPaks()[entry->pakIndex];
    if (pak.type == PakType::PAK_DIR) return ReadFromDir(pak, path, err);

    std::error_code local;
    unzFile archive = GetPakArchive(entry->pakIndex, local);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    uint64_t size = OpenZipMember(archive, path, entry->position, local);
    if (!local) {
        std::string content = ReadWholeZipMember(archive, size, local);
        if (!local) {
            ClearErrorCode(err);
            return content;
        }
    }
    ReportDamagedMember(pak, path, local);
    SetErrorCode(err, local);
    return "";
}

// Streams a zip member in chunks instead of holding it whole, so a failure can leave part of the
// file in dest.
void CopyFile(Str::StringRef path, const File& dest) {
    const LoadedFileEntry* entry = Lookup(path);
    if (!entry) {
        SetErrorCodeFilesystem(ThrowingErrorCode, filesystem_error::no_such_file);
        return;
    }
    const LoadedPakInfo& pak = GetLoadedPaks()[entry->pakIndex];
    if (pak.type == PakType::PAK_DIR) {
        File src = RawPath::Open(Path::Build(pak.path, path), OpenMode::MODE_READ);
        RawPath::CopyFileData(src, dest);
        std::error_code ignored;
        src.Close(ignored);
        return;
    }
    // Separates a failed write from a failed read: a full disk must not be reported as a damaged
    // package.
    bool destinationFailed = false;
    try {
        unzFile archive = GetPakArchive(entry->pakIndex, ThrowingErrorCode);
        errno = 0;
        int result = unzSetOffset64(archive, entry->position);
        if (result == UNZ_OK) result = unzOpenCurrentFile(archive);
        if (result != UNZ_OK) ThrowZipResult(result);
        std::unique_ptr<char[]> buffer(new char[COPY_CHUNK_SIZE]);
        while (true) {
            std::error_code local;
            size_t count = ReadZipMember(archive, buffer.get(), COPY_CHUNK_SIZE, local);
            if (local) {
                // The archive handle is kept for later reads, so the member is closed before
                // leaving on an error.
                unzCloseCurrentFile(archive);
                throw std::system_error(local);
            }
            if (count == 0) break;
            dest.Write(buffer.get(), count, local);
            if (local) {
                unzCloseCurrentFile(archive);
                destinationFailed = true;
                throw std::system_error(local);
            }
        }
        errno = 0;
        // minizip compares the CRC when a fully read member is closed, so damage may show only
        // here, after all the bytes have gone to dest.
        result = unzCloseCurrentFile(archive);
        if (result != UNZ_OK) ThrowZipResult(result);
    } catch (const std::system_error& e) {
        if (!destinationFailed) ReportDamagedMember(pak, path, e.code());
        throw;
    }
}

DirectoryRange ListFiles(Str::StringRef path, std::error_code& err) {
    DirectoryRange range = MakeRange(path, false);
    // The map holds files only, so an empty directory and a missing one look the same.
    if (range.AtEnd()) {
        SetErrorCodeFilesystem(err, filesystem_error::no_such_directory);
        return range;
    }
    ClearErrorCode(err);
    return range;
}

DirectoryRange ListFilesRecursive(Str::StringRef path) {
    DirectoryRange range = MakeRange(path, true);
    if (range.AtEnd()) SetErrorCodeFilesystem(ThrowingErrorCode, filesystem_error::no_such_directory);
    return range;
}

// Offers the files and directories directly below the directory part of prefix. The listing is
// recursive because directories exist in the map only as parts of file paths.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, Str::StringRef extension) {
    std::string dirPart = Str::IsSuffix("/", prefix) ? prefix.str() : Path::DirName(prefix);
    Cmd::CompletionResult out;
    try {
        for (const std::string& entry : ListFilesRecursive(Path::Build(root, dirPart))) {
            std::string ext = Path::Extension(entry);
            std::string candidate = entry;
            size_t slash = entry.find('/');
            // A deeper file stands for its first directory: "sub/x/y.cfg" gives "sub/". The
            // extension test still looks at the file itself, so a directory is offered only when a
            // matching file lies somewhere below it, once for each such file.
            if (slash != std::string::npos) candidate = entry.substr(0, slash + 1);
            if (!extension.empty() && ext != extension) continue;
            candidate = Path::Build(dirPart, candidate);
            if (Str::IsPrefix(prefix, candidate)) out.emplace_back(std::move(candidate), "");
        }
    } catch (const std::system_error&) {
        // A directory without files makes the listing throw; for completion that simply means no
        // candidates.
        return {};
    }
    return out;
}

} // namespace PakPath

namespace HomePath {

// With allowSubdirectories off, a prefix that has a directory part yields nothing, before the disk
// is read.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, bool allowSubdirectories,
                                  Str::StringRef extension, bool stripExtension) {
    std::string dirPart;
    if (Str::IsSuffix("/", prefix)) {
        if (!allowSubdirectories) return {};
        dirPart = prefix.str();
    } else {
        dirPart = Path::DirName(prefix);
        if (!allowSubdirectories && !dirPart.empty()) return {};
    }
    Cmd::CompletionResult out;
    try {
        for (const std::string& entry : ListFiles(Path::Build(root, dirPart))) {
            std::string ext = Path::Extension(entry);
            // A directory shows up with "/" as its extension and is let through, so that
            // completion can continue into it.
            if (!extension.empty() && ext != extension && !(allowSubdirectories && ext == "/")) continue;
            // Stripped before the comparison, so prefix is matched against the name as it will be
            // offered.
            std::string name = stripExtension ? Path::StripExtension(entry) : entry;
            std::string candidate = Path::Build(dirPart, name);
            if (Str::IsPrefix(prefix, candidate)) out.emplace_back(std::move(candidate), "");
        }
    } catch (const std::system_error&) {
        return {};
    }
    return out;
}

} // namespace HomePath

} // namespace FS
