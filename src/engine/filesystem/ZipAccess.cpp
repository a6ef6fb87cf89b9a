// Package zip stream, member reads and symbolic-link members.
#include "engine/filesystem/ZipAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/Log.h"
#include "engine/filesystem/Path.h"

namespace FS {

namespace ZipIO {

// The "filename" is the ZipStream that OpenZipArchive hands to unzOpen2_64. Returning it makes it
// the stream argument of the other callbacks.
voidpf ZCALLBACK Open(voidpf, const void* filename, int) {
    return const_cast<void*>(filename);
}

// Serves requests larger than the cache straight from the descriptor and smaller ones through the
// cache. pread leaves the descriptor's own offset alone, so each stream keeps its place in its own
// position field. A failed read is reported as 0 bytes.
uLong ZCALLBACK Read(voidpf, voidpf s, void* buffer, uLong size) {
    ZipStream* stream = static_cast<ZipStream*>(s);
    if (size > ZIP_CACHE_SIZE) {
        ssize_t count = pread(stream->fd, buffer, size, stream->position);
        if (count <= 0) return 0;
        stream->position += count;
        return static_cast<uLong>(count);
    }
    int64_t wantedEnd = stream->position + static_cast<int64_t>(size);
    // The cache is used only if it holds the whole request; otherwise it is refilled from the
    // current position. A new stream has cacheLength 0, so its first non-empty small read gets
    // here.
    if (stream->position < stream->cacheStart || wantedEnd > stream->cacheStart + stream->cacheLength) {
        // Seek does not check its result, so a negative position can arrive here.
        if (stream->position < 0) return 0;
        ssize_t count = pread(stream->fd, stream->cache, ZIP_CACHE_SIZE, stream->position);
        if (count < 0) return 0;
        stream->cacheStart = stream->position;
        stream->cacheLength = count;
    }
    int64_t available = stream->cacheStart + stream->cacheLength - stream->position;
    if (available <= 0) return 0;
    // Near the end of the file a refill may hold less than was asked for: at position 90 of a
    // 100-byte file, a request for 20 bytes returns 10.
    size_t count = std::min<size_t>(size, static_cast<size_t>(available));
    std::memcpy(buffer, stream->cache + (stream->position - stream->cacheStart), count);
    stream->position += static_cast<int64_t>(count);
    return static_cast<uLong>(count);
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf s) {
    return static_cast<ZPOS64_T>(static_cast<ZipStream*>(s)->position);
}

// Only moves the position and does no I/O. The cache stays as it is, because Read compares the
// position with the cached range on its next call.
long ZCALLBACK Seek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
    ZipStream* stream = static_cast<ZipStream*>(s);
    // The library's offset is unsigned; as a signed value, a wrapped negative offset moves
    // backwards from the origin.
    int64_t delta = static_cast<int64_t>(offset);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: stream->position = delta; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: stream->position += delta; return 0;
    case ZLIB_FILEFUNC_SEEK_END: stream->position = stream->fileSize + delta; return 0;
    default: errno = EINVAL; return -1;
    }
}

int ZCALLBACK Close(voidpf, voidpf s) {
    delete static_cast<ZipStream*>(s);
    return 0;
}

int ZCALLBACK Error(voidpf, voidpf s) {
    ZipStream* stream = static_cast<ZipStream*>(s);
    return stream->position >= stream->fileSize ? 1 : 0;
}

} // namespace ZipIO

ZipStream* NewZipStream(int fd, std::error_code& err) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetErrorCodeSystem(err, errno);
        return nullptr;
    }
    ZipStream* stream = new ZipStream;
    stream->fd = fd;
    stream->position = 0;
    stream->cacheStart = 0;
    stream->cacheLength = 0;
    // Taken once, here; end-relative seeks and the Error callback depend on it, so the file is
    // expected to keep its size while the archive is open.
    stream->fileSize = st.st_size;
    ClearErrorCode(err);
    return stream;
}

unzFile OpenZipArchive(int fd, std::error_code& err) {
    // The stream's result goes into a local code first, so it can be tested before anything is
    // reported through err, which defaults to ThrowingErrorCode.
    std::error_code local;
    ZipStream* stream = NewZipStream(fd, local);
    if (local) {
        SetErrorCode(err, local);
        return nullptr;
    }
    zlib_filefunc64_def funcs;
    funcs.zopen64_file = ZipIO::Open;
    funcs.zread_file = ZipIO::Read;
    funcs.zwrite_file = nullptr;
    funcs.ztell64_file = ZipIO::Tell;
    funcs.zseek64_file = ZipIO::Seek;
    funcs.zclose_file = ZipIO::Close;
    funcs.zerror_file = ZipIO::Error;
    funcs.opaque = nullptr;
    // On failure after opening the stream the library closes (frees) it.
    unzFile archive = unzOpen2_64(stream, &funcs);
    if (!archive) {
        minizip_error(err, UNZ_BADZIPFILE);
        return nullptr;
    }
    ClearErrorCode(err);
    return archive;
}

bool IsEmptyZipArchive(int fd) {
    struct stat st;
    unsigned char record[22];
    if (fstat(fd, &st) != 0 || st.st_size < 22 || pread(fd, record, sizeof(record), 0) != 22) return false;
    // The initialiser sets four bytes and the language zeroes the other 16, so the comparison also
    // requires bytes 4 to 19 of the record to be zero.
    static const unsigned char emptyEnd[20] = {0x50, 0x4b, 0x05, 0x06};
    // The comment length is little-endian, and the file must end exactly where the comment does: a
    // length of 5 requires a file of 27 bytes.
    unsigned commentLength = record[20] | (record[21] << 8);
    return std::memcmp(record, emptyEnd, 20) == 0 && st.st_size == 22 + static_cast<off_t>(commentLength);
}

// The upper 16 bits of the attributes hold the Unix mode, whose top four bits are the file type.
// For 0xA1FF0000 the mode is 0xA1FF and the masked type 0xA000, a symbolic link.
bool IsSymlinkMember(const unz_file_info64& info) {
    return ((info.external_fa >> 16) & 0xF000) == 0xA000;
}

// Loops because one library call may deliver less than asked. On an error the bytes already read
// stay in the buffer and are counted in the result, so callers must look at err as well as the
// count.
size_t ReadZipMember(unzFile archive, void* buffer, size_t length, std::error_code& err) {
    // This comes before the archive check, so a zero-length read succeeds even with a null
    // archive.
    if (length == 0) {
        ClearErrorCode(err);
        return 0;
    }
    if (!archive) {
        minizip_error(err, UNZ_PARAMERROR);
        return 0;
    }
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < length) {
        // The library takes an unsigned length but returns the count as an int, so a piece must
        // not exceed INT_MAX.
        unsigned piece = static_cast<unsigned>(std::min<size_t>(length - total, INT_MAX));
        errno = 0;
        int count = unzReadCurrentFile(archive, out + total, piece);
        if (count < 0) {
            // Also UNZ_PARAMERROR when no member is open.
            SetZipResultError(err, count);
            return total;
        }
        if (count == 0) break;
        total += static_cast<size_t>(count);
    }
    ClearErrorCode(err);
    return total;
}

std::string ReadWholeZipMember(unzFile archive, uint64_t declaredSize, std::error_code& err) {
    // Checked before the size is narrowed to size_t and before memory is allocated. As on the
    // other paths out of this function, the member is closed first.
    if (declaredSize > MAX_READ_SIZE) {
        unzCloseCurrentFile(archive);
        SetErrorCodeSystem(err, EFBIG);
        return "";
    }
    // Grow with the data so that a size the archive lies about costs nothing.
    constexpr size_t FIRST_CHUNK = 65536;
    std::string out;
    size_t size = static_cast<size_t>(declaredSize);
    std::error_code local;
    while (out.size() < size) {
        size_t have = out.size();
        // After the first chunk the buffer at most doubles each round. A declared size of 200000
        // is read as 65536, 65536 and 68928 bytes.
        size_t want = std::min(size - have, std::max(FIRST_CHUNK, have));
        out.resize(have + want);
        size_t count = ReadZipMember(archive, &out[have], want, local);
        // Cut back to what arrived, so that out.size() counts real bytes in the next round and in
        // the check after the loop.
        out.resize(have + count);
        if (local) {
            unzCloseCurrentFile(archive);
            SetErrorCode(err, local);
            return "";
        }
        if (count < want) break;
    }
    if (out.size() < size) {
        unzCloseCurrentFile(archive);
        minizip_error(err, UNZ_BADZIPFILE);
        return "";
    }
    errno = 0;
    // Damage that still decompresses shows up only in this result, so the data must not be
    // returned before it is checked.
    int result = unzCloseCurrentFile(archive);
    if (result != UNZ_OK) {
        SetZipResultError(err, result);
        return "";
    }
    ClearErrorCode(err);
    return out;
}

namespace {

// Reads the current member's information and name.
int CurrentMemberInfo(unzFile archive, unz_file_info64& info, std::string& name) {
    char buffer[65536];
    int result = unzGetCurrentFileInfo64(archive, &info, buffer, sizeof(buffer), nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) return result;
    // The length comes from the member's header rather than from a terminator, and is capped at
    // what the buffer can hold.
    name.assign(buffer, std::min<size_t>(info.size_filename, sizeof(buffer)));
    return UNZ_OK;
}

// Position of the first member with exactly this name.
bool FindMember(unzFile archive, const std::string& wanted, uint64_t& position) {
    unz_file_info64 info;
    std::string name;
    // A linear walk over the directory that also moves the archive's current member, so no member
    // should be open. Reaching the end and failing to advance both end the loop as "not found".
    for (int result = unzGoToFirstFile(archive); result == UNZ_OK; result = unzGoToNextFile(archive)) {
        if (CurrentMemberInfo(archive, info, name) != UNZ_OK) return false;
        // The comparison is case-sensitive, and if a name occurs twice the first one wins.
        // position is written only on a match.
        if (name == wanted) {
            position = unzGetOffset64(archive);
            return true;
        }
    }
    return false;
}

} // namespace

// Each round opens the member at position. A regular member ends the loop; a link is read, closed
// and resolved to a new path and position for the next round.
uint64_t OpenZipMember(unzFile archive, Str::StringRef memberPath, uint64_t position, std::error_code& err) {
    std::string path = memberPath.str();
    int linkCount = 0;
    while (true) {
        errno = 0;
        int result = unzSetOffset64(archive, position);
        if (result == UNZ_OK) result = unzOpenCurrentFile(archive);
        if (result != UNZ_OK) {
            SetZipResultError(err, result);
            return 0;
        }
        unz_file_info64 info;
        result = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            unzCloseCurrentFile(archive);
            SetZipResultError(err, result);
            return 0;
        }
        if (!IsSymlinkMember(info)) {
            ClearErrorCode(err);
            return info.uncompressed_size;
        }

        int maxDepth = GetSettings().maxSymlinkDepth;
        // Tested before the link is counted: a limit of 1 follows one link and fails on the
        // second, and a limit of 0 refuses links altogether.
        if (linkCount >= maxDepth) {
            Logger().Warn("Failed to open symlinked zip archive file '%s': maximum depth of %d exceeded", path, linkCount);
            unzCloseCurrentFile(archive);
            SetErrorCodeFilesystem(err, filesystem_error::no_such_file);
            return 0;
        }
        linkCount++;

        std::string target(MAX_SYMLINK_TARGET, '\0');
        std::error_code local;
        size_t count = ReadZipMember(archive, &target[0], target.size(), local);
        if (local) {
            unzCloseCurrentFile(archive);
            SetErrorCode(err, local);
            return 0;
        }
        target.resize(count);
        errno = 0;
        // The link must be closed before FindMember moves through the archive. A failing close,
        // such as a CRC mismatch, keeps its target from being followed.
        result = unzCloseCurrentFile(archive);
        if (result != UNZ_OK) {
            SetZipResultError(err, result);
            return 0;
        }
        // Cuts the target at its first zero byte. Without one, find returns npos and min keeps the
        // full size.
        target.resize(std::min(target.size(), target.find('\0')));

        std::string base = Path::DirName(path);
        Str::StringRef rest = target;
        // Each leading "../" removes one directory from the link's own: "a/b/link" with target
        // "../c.txt" starts at "a/b", goes up to "a" and resolves to "a/c.txt".
        while (Str::IsPrefix("../", rest)) {
            // An empty base is the package root, so a further "../" would leave the package.
            if (base.empty()) {
                SetErrorCodeFilesystem(err, filesystem_error::no_such_directory);
                return 0;
            }
            base = Path::DirName(base);
            rest = rest.substr(3);
        }
        std::string resolved = Path::Build(base, rest);
        // Only leading "../" parts were resolved above. This rejects what remains: absolute
        // targets, "." or ".." components further in, directories and an empty result.
        if (!Path::IsValid(resolved, false)) {
            Logger().Warn("Symlink resolved to invalid filename '%s' → '%s'", path, resolved);
            SetErrorCodeFilesystem(err, filesystem_error::invalid_filename);
            return 0;
        }
        if (!FindMember(archive, resolved, position)) {
            Logger().Warn("Symlink points to nonexistent file '%s' → '%s'", path, resolved);
            SetErrorCodeFilesystem(err, filesystem_error::no_such_file);
            return 0;
        }
        Logger().Debug("Symlink resolved: '%s' → '%s'", path, resolved);
        // The next link's target is relative to this member's directory, so path has to advance
        // together with the position FindMember has just set.
        path = std::move(resolved);
    }
}

} // namespace FS
