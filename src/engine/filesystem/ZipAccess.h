// Zip packages through minizip: an I/O layer of positioned reads with a small
// cache over the package's one open descriptor, reading members whole, and
// opening members while following symbolic-link members. Main thread only;
// any number of archives may be open over one descriptor.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "common/String.h"
#include "engine/filesystem/ErrorCategory.h"
#include "engine/filesystem/FileSystem.h"

namespace FS {

// One per open archive handle; freed by the zip library's close.
struct ZipStream {
    int fd;
    char cache[ZIP_CACHE_SIZE];
    int64_t position;
    int64_t cacheStart;
    int64_t cacheLength;
    int64_t fileSize;
};

namespace ZipIO {
voidpf ZCALLBACK Open(voidpf opaque, const void* filename, int mode);
uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream);
long ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
int ZCALLBACK Close(voidpf opaque, voidpf stream);
int ZCALLBACK Error(voidpf opaque, voidpf stream);
} // namespace ZipIO

// A new stream at position 0 with an empty cache; null with the errno error
// when the descriptor's status cannot be read.
ZipStream* NewZipStream(int fd, std::error_code& err = ThrowingErrorCode);
// Opens an archive over the descriptor (which stays open when the archive is
// closed); null with unzip error -103 when it is not a zip archive.
unzFile OpenZipArchive(int fd, std::error_code& err = ThrowingErrorCode);

// Whether the file is a zip archive without members: only an end record at
// offset 0, which the zip library cannot find and refuses as a bad zip.
bool IsEmptyZipArchive(int fd);

// Reads the member open in the archive, up to length bytes; a short count is
// the member's end. The CRC is checked when the member is closed.
size_t ReadZipMember(unzFile archive, void* buffer, size_t length, std::error_code& err = ThrowingErrorCode);
// Opens the member at the central-directory position, following at most
// GetSettings().maxSymlinkDepth symbolic-link members; the final member is
// left open. Returns its uncompressed size (as the archive declares it), 0
// with err set on failure.
uint64_t OpenZipMember(unzFile archive, Str::StringRef path, uint64_t position,
                       std::error_code& err = ThrowingErrorCode);
// Reads the open member whole into memory. The declared size is checked
// against MAX_READ_SIZE first and memory grows only with the data that
// really arrives; a member shorter than declared is unzip error -103. The
// member is closed, so its CRC is checked (-105 on a mismatch).
std::string ReadWholeZipMember(unzFile archive, uint64_t declaredSize, std::error_code& err = ThrowingErrorCode);

// Whether the member's external attributes say symbolic link.
bool IsSymlinkMember(const unz_file_info64& info);

} // namespace FS
