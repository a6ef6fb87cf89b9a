// The legacy handle table and the FS_ functions over home and package files.
#include "engine/filesystem/LegacyFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/Path.h"
#include "engine/filesystem/PakPath.h"

namespace {

// Keeps open files in a static table and lets callers name them by small integers. An opener takes
// a free slot from AllocHandle, fills it and only then marks it open; the read, write, seek and
// length functions pass through FS_CheckHandle before they touch the slot, and FS_FCloseFile frees
// it. A package file is read whole into the slot's memory, while a home file keeps a stream. A
// file written through a temporary gets its real name only when the close succeeds, so callers
// must look at the result of closing, not just of writing.
FS::LegacyHandle* Table() {
    static FS::LegacyHandle table[FS::MAX_FILE_HANDLES];
    return table;
}

// Does no range check. Callers either loop over valid numbers or have run FS_CheckHandle first.
FS::LegacyHandle& Slot(fileHandle_t handle) { return Table()[handle]; }

// Picks a slot but does not mark it open. The caller must set open once the file is really there;
// until then the next call would return the same slot. That is also why a failed open has nothing
// to release.
fileHandle_t AllocHandle(int owner) {
    // With a limit of 16, a module holding 15 handles still gets one more, and the next request
    // after that drops. The engine is held back only by the size of the table.
    if (owner != FS::OWNER_ENGINE && FS::CountOpenHandles(owner) >= FS::MAX_FILE_HANDLES_PER_VM)
        Sys::ThrowDropError("FS_AllocHandle: VM %d has too many open files", owner);
    // Slot 0 is skipped because handle 0 means no file, which leaves 63 usable slots.
    for (fileHandle_t h = 1; h < FS::MAX_FILE_HANDLES; ++h) {
        FS::LegacyHandle& slot = Slot(h);
        if (slot.open) continue;
        slot.owner = owner;
        slot.failed = false;
        return h;
    }
    Sys::ThrowDropError("FS_AllocHandle: none free");
}

// The stream a slot still holds is closed, its error ignored.
void DropStream(FS::LegacyHandle& slot) {
    std::error_code ignored;
    slot.file.Close(ignored);
}

// Opens a home file for reading into a fresh slot of owner. The length, or
// -1 with handle 0; tooLargeFormat names the caller in the size warning.
int OpenHomeForReading(const std::string& path, fileHandle_t& handle, int owner, const char* tooLargeFormat) {
    handle = AllocHandle(owner);
    FS::LegacyHandle& slot = Slot(handle);
    DropStream(slot);
    std::error_code err;
    slot.file = FS::HomePath::Open(path, FS::OpenMode::MODE_READ, err);
    uint64_t length = 0;
    // The length is asked for only after a good open, so the branch below handles a failure of
    // either step.
    if (!err) length = slot.file.Length(err);
    if (err) {
        DropStream(slot);
        Log::Debug("Failed to open '%s' for reading: %s", path, err.message());
        handle = 0;
        return -1;
    }
    slot.isPakFile = false;
    // The slot is marked open before the size check because FS_FCloseFile, used there to release
    // it, drops on a closed handle.
    slot.open = true;
    if (length > FS::MAX_READ_SIZE) {
        Log::Warn(tooLargeFormat, path, static_cast<int64_t>(length));
        FS_FCloseFile(handle);
        handle = 0;
        return -1;
    }
    return static_cast<int>(length);
}

// Reads the whole package file into the slot, so later reads, seeks and length queries work on
// memory and never go back to the package. On an error the slot was not yet marked open and stays
// free.
int OpenPakForReading(const std::string& path, fileHandle_t& handle, int owner) {
    handle = AllocHandle(owner);
    FS::LegacyHandle& slot = Slot(handle);
    std::error_code err;
    slot.fileData = FS::PakPath::ReadFile(path, err);
    if (err) {
        slot.fileData.clear();
        Log::Debug("Failed to open '%s' for reading: %s", path, err.message());
        handle = 0;
        return -1;
    }
    // Closing clears the data but not the position. Without this a reused slot would start where
    // its last package file stopped.
    slot.position = 0;
    slot.isPakFile = true;
    slot.open = true;
    if (slot.fileData.size() > FS::MAX_READ_SIZE) {
        Log::Warn("FS_FOpenFileRead: Failed to open '%s' for reading: size %d is too large", path,
                  static_cast<int64_t>(slot.fileData.size()));
        FS_FCloseFile(handle);
        handle = 0;
        return -1;
    }
    return static_cast<int>(slot.fileData.size());
}

// Returns 0 on failure, with the slot still free. With useTempFile the data goes to "<path>.tmp"
// and the real file is untouched until FS_FCloseFile.
fileHandle_t OpenForWriting(const std::string& path, bool useTempFile, FS::FilePerms perms, int owner) {
    fileHandle_t handle = AllocHandle(owner);
    FS::LegacyHandle& slot = Slot(handle);
    DropStream(slot);
    std::error_code err;
    slot.file = FS::HomePath::Open(useTempFile ? path + ".tmp" : path, FS::OpenMode::MODE_WRITE, perms, err);
    if (err) {
        Log::Notice("Failed to open '%s' for writing: %s\n", path, err.message());
        return 0;
    }
    slot.open = true;
    slot.isPakFile = false;
    // Slots are reused, so a flag left by an earlier append in mode 3 has to be cleared here.
    slot.flushEachWrite = false;
    slot.renameTo.reset();
    // Holds the name of the real file without ".tmp"; FS_FCloseFile adds the suffix again. The
    // full path is needed because the close works through RawPath, which knows nothing of the home
    // directory.
    if (useTempFile) slot.renameTo = FS::Path::Build(FS::GetHomePath(), path);
    return handle;
}

// Puts what was written on the disk before the temporary replaces the real
// file, so a crash right after the rename cannot leave an empty file.
void FlushToDisk(const FS::File& file, std::error_code& err) {
    // The order matters: fflush moves the stream's own buffer to the system, then fsync asks the
    // system to put it on the disk. Syncing first would miss whatever the stream still held.
    FILE* stream = file.GetHandle();
    // ferror may report an older failure without setting errno. Clearing it first avoids a stale
    // code, and EIO is used when none was set.
    errno = 0;
    // The error flag too: some runtimes report a failed flush only there.
    if (std::fflush(stream) != 0 || std::ferror(stream)) return FS::SetErrorCodeSystem(err, errno ? errno : EIO);
    // Devices and pipes cannot be synced; that loses nothing.
    if (fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS)
        return FS::SetErrorCodeSystem(err, errno);
    FS::ClearErrorCode(err);
}

} // namespace

namespace FS {

// A closed slot keeps its last owner, so open has to be tested as well.
int CountOpenHandles(int owner) {
    int count = 0;
    for (fileHandle_t h = 1; h < MAX_FILE_HANDLES; ++h)
        if (Slot(h).open && Slot(h).owner == owner) ++count;
    return count;
}

} // namespace FS

void FS_CheckHandle(fileHandle_t handle, bool forWriting) {
    // The unsigned cast lets one comparison catch both ends: -1 becomes a huge number and fails
    // like 64 does. Handle 0 passes here but is stopped by the next test, since its slot is never
    // opened.
    if (static_cast<unsigned>(handle) >= static_cast<unsigned>(FS::MAX_FILE_HANDLES))
        Sys::ThrowDropError("FS_CheckHandle: invalid handle");
    FS::LegacyHandle& slot = Slot(handle);
    if (!slot.open) Sys::ThrowDropError("FS_CheckHandle: closed handle");
    if (forWriting && slot.isPakFile) Sys::ThrowDropError("FS_CheckHandle: writing to file in pak");
}

// Accepts handle 0 as no file, so the caller must still cope with 0 afterwards. Any other number
// must be an open slot of this owner, which keeps one module from using the handles of another or
// of the engine.
void FS_CheckHandleOwner(fileHandle_t handle, int owner) {
    if (handle == 0) return;
    FS_CheckHandle(handle, false);
    if (Slot(handle).owner != owner) Sys::ThrowDropError("VM %d tried to access file handle it doesn't own", owner);
}

int FS_FOpenFileRead(const char* path, fileHandle_t* handle) {
    // Asking only for existence takes no slot, so it works even when the table is full.
    if (!handle) return FS_FileExists(path) ? 1 : 0;
    // A file in a package hides a home file of the same path; the home directory is tried only
    // when no package has it.
    if (!FS::PakPath::FileExists(path))
        return OpenHomeForReading(path, *handle, FS::OWNER_ENGINE,
                                  "FS_FOpenFileRead: Failed to open '%s' for reading: size %d is too large");
    return OpenPakForReading(path, *handle, FS::OWNER_ENGINE);
}

fileHandle_t FS_FOpenFileWrite(const char* path, bool useTempFile, FS::FilePerms perms) {
    return OpenForWriting(path, useTempFile, perms, FS::OWNER_ENGINE);
}

int FS_FCloseFile(fileHandle_t handle) {
    if (handle == 0) return 0;
    FS_CheckHandle(handle, false);
    FS::LegacyHandle& slot = Slot(handle);
    // Freed before anything can fail, so the handle is gone even when the result is -1 and must
    // not be closed again.
    slot.open = false;
    if (slot.isPakFile) {
        slot.fileData.clear();
        slot.fileData.shrink_to_fit();
        return 0;
    }

    // Copied out first, because the slot's own value is cleared at once so that the next user of
    // the slot cannot inherit a pending rename.
    Util::optional<std::string> renameTo = slot.renameTo;
    slot.renameTo.reset();
    std::error_code err;
    // Only a temporary is forced to disk. After a failed write the step is skipped, as that
    // temporary is going to be deleted anyway.
    if (renameTo && !slot.failed) FlushToDisk(slot.file, err);
    if (err) {
        slot.failed = true;
        // The stream is closed with its error ignored so that err still holds the reason the flush
        // failed.
        DropStream(slot);
    } else {
        // Closing writes out what is still buffered, so a full disk may show up only here. The
        // error counts as much as that of a write.
        slot.file.Close(err);
    }
    if (err) {
        Log::Notice("Failed to close file: %s\n", err.message());
    } else if (slot.failed && renameTo) {
        Log::Notice("Failed to replace file %s: %s\n", *renameTo, "an earlier write failed");
    }
    if (slot.failed || err) {
        // The real file keeps its old content; what was written is incomplete.
        if (renameTo) {
            std::error_code ignored;
            FS::RawPath::DeleteFile(*renameTo + ".tmp", ignored);
        }
        return -1;
    }
    if (!renameTo) return 0;
    // The destination comes first in this call. It runs only after the stream was flushed and
    // closed without error, so the real file is replaced by complete content.
    FS::RawPath::MoveFile(*renameTo, *renameTo + ".tmp", err);
    if (err) {
        Log::Notice("Failed to replace file %s: %s\n", *renameTo, err.message());
        return -1;
    }
    return 0;
}

int FS_Read(void* buffer, int length, fileHandle_t handle) {
    FS_CheckHandle(handle, false);
    if (length < 0) Sys::ThrowDropError("FS_Read: invalid length");
    FS::LegacyHandle& slot = Slot(handle);
    if (slot.isPakFile) {
        // A seek may have put the position beyond the data. Returning here also keeps the
        // subtraction below from wrapping round.
        if (slot.position >= slot.fileData.size()) return 0;
        // With 10 bytes of data, position 7 and length 5, count is 3 and the position moves to 10;
        // the next read returns 0.
        uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(length), slot.fileData.size() - slot.position);
        std::memcpy(buffer, slot.fileData.data() + slot.position, count);
        slot.position += count;
        return static_cast<int>(count);
    }
    std::error_code err;
    size_t count = slot.file.Read(buffer, static_cast<size_t>(length), err);
    if (err) {
        Log::Notice("FS_Read failed: %s\n", err.message());
        // An error gives 0 just as the end of the file does, so only the log tells them apart.
        return 0;
    }
    return static_cast<int>(count);
}

int FS_Write(const void* buffer, int length, fileHandle_t handle) {
    FS_CheckHandle(handle, true);
    FS::LegacyHandle& slot = Slot(handle);
    if (length < 0) Sys::ThrowDropError("FS_Write: invalid length");
    std::error_code err;
    slot.file.Write(buffer, static_cast<size_t>(length), err);
    // For handles opened in mode 3 the stream is flushed now, so a failure is reported by this
    // write and not by a later one.
    if (!err && slot.flushEachWrite) {
        errno = 0;
        if (std::fflush(slot.file.GetHandle()) != 0 || std::ferror(slot.file.GetHandle()))
            FS::SetErrorCodeSystem(err, errno ? errno : EIO);
    }
    if (err) {
        // Stays set until the slot is handed out again. Even if later writes succeed, the close
        // returns -1 and a temporary is thrown away.
        slot.failed = true;
        Log::Notice("FS_Write failed: %s\n", err.message());
        return 0;
    }
    return length;
}

void FS_Printf(fileHandle_t handle, const char* format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int written = std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (written < 0) written = 0;
    // vsnprintf returns the length the full text would need, not what fitted. For 5000 characters
    // the smaller value, 4095, is written; a formatting error was turned into 0 above.
    size_t length = std::min(static_cast<size_t>(written), sizeof(text) - 1);
    FS_Write(text, static_cast<int>(length), handle);
}

int FS_Seek(fileHandle_t handle, int64_t offset, int origin) {
    FS_CheckHandle(handle, false);
    if (origin != FS_SEEK_CUR && origin != FS_SEEK_END && origin != FS_SEEK_SET)
        Sys::ThrowDropError("Bad origin in FS_Seek");
    FS::LegacyHandle& slot = Slot(handle);
    if (slot.isPakFile) {
        // Unbounded on purpose: reads past the end simply return 0.
        uint64_t base = origin == FS_SEEK_CUR ? slot.position : origin == FS_SEEK_END ? slot.fileData.size() : 0;
        // Unsigned addition wraps, so negative offsets work: base 10 with offset -3 gives 7. Going
        // back past the start wraps to a huge position, which FS_Read treats as the end.
        slot.position = base + static_cast<uint64_t>(offset);
        return 0;
    }
    // The FS_SEEK_ values have their own numbering, so they must be translated and not passed
    // straight to fseeko.
    int whence = origin == FS_SEEK_CUR ? SEEK_CUR : origin == FS_SEEK_END ? SEEK_END : SEEK_SET;
    if (fseeko(slot.file.GetHandle(), static_cast<off_t>(offset), whence) != 0) {
        std::error_code err;
        FS::SetErrorCodeSystem(err, errno);
        Log::Notice("FS_Seek failed: %s\n", err.message());
        return -1;
    }
    return 0;
}

int FS_FTell(fileHandle_t handle) {
    FS_CheckHandle(handle, false);
    FS::LegacyHandle& slot = Slot(handle);
    if (slot.isPakFile) return static_cast<int>(static_cast<uint32_t>(slot.position));
    return static_cast<int>(ftello(slot.file.GetHandle()));
}

int FS_FileLength(fileHandle_t handle) {
    FS_CheckHandle(handle, false);
    FS::LegacyHandle& slot = Slot(handle);
    if (slot.isPakFile) return static_cast<int>(slot.fileData.size());
    // Written data still in the stream's buffer counts.
    std::fflush(slot.file.GetHandle());
    std::error_code err;
    uint64_t length = slot.file.Length(err);
    if (err) {
        Log::Notice("Failed to get file length: %s\n", err.message());
        return 0;
    }
    return static_cast<int>(length);
}

bool FS_FileExists(const char* path) { return FS::PakPath::FileExists(path) || FS::HomePath::FileExists(path); }

// Returns the length measured when the file was opened. With a null buffer the file is still
// opened and closed, but nothing is read or allocated.
int FS_ReadFile(const char* path, void** buffer) {
    fileHandle_t handle;
    int length = FS_FOpenFileRead(path, &handle);
    if (length < 0) {
        if (buffer) *buffer = nullptr;
        return -1;
    }
    if (buffer) {
        char* data = new char[static_cast<size_t>(length) + 1];
        int done = 0;
        // One read may deliver less than asked for, so the rest is requested again. A count of 0
        // means the end or an error, and the loop has to stop there or it would never finish.
        while (done < length) {
            int count = FS_Read(data + done, length - done, handle);
            if (count <= 0) break;
            done += count;
        }
        // A file that shrank while being read ends where the read ended.
        data[done] = '\0';
        // The caller is still told the length from the open, so the part that was not read is
        // zeroed.
        if (done < length) std::memset(data + done, 0, static_cast<size_t>(length - done));
        *buffer = data;
    }
    FS_FCloseFile(handle);
    return length;
}

void FS_FreeFileBuffer(void* buffer) { delete[] static_cast<char*>(buffer); }

// Takes no slot in the handle table and writes straight to the file, without a temporary. Each
// step runs only if the one before it succeeded, and any failure reaches the caller only as a log
// notice. A negative length counts as 0.
void FS_WriteFile(const char* path, const void* data, int length) {
    std::error_code err;
    FS::File file = FS::HomePath::OpenWrite(path, err);
    if (!err) file.Write(data, static_cast<size_t>(length < 0 ? 0 : length), err);
    if (!err) file.Close(err);
    if (err) Log::Notice("Failed to write file '%s': %s\n", path, err.message());
}

char** FS_ListFiles(const char* directory, const char* extension, int* count) {
    bool wantDirectories = extension && std::strcmp(extension, "/") == 0;
    std::vector<std::string> found;
    // Gathers names from both sources without comparing them, so a file found in a package and in
    // the home directory is listed twice. A null extension accepts every file but no directories.
    auto consider = [&](const std::string& name) {
        if (extension && !wantDirectories && !Str::IsSuffix(extension, name)) return;
        bool isDirectory = !name.empty() && name.back() == '/';
        if (isDirectory != wantDirectories) return;
        // Directories arrive with a trailing slash, which is removed: "maps/" is stored as "maps".
        found.push_back(isDirectory ? name.substr(0, name.size() - 1) : name);
    };
    std::error_code err;
    FS::PakPath::DirectoryRange paks = FS::PakPath::ListFiles(directory, err);
    if (!err)
        for (const std::string& name : paks) consider(name);
    try {
        for (const std::string& name : FS::HomePath::ListFiles(directory)) consider(name);
    } catch (const std::system_error&) {
        // A missing or invalid home directory lists nothing.
    }

    // The extra entry holds the null pointer that ends the list; FS_FreeNameList has no other way
    // to know its length.
    char** list = new char*[found.size() + 1];
    for (size_t i = 0; i < found.size(); ++i) {
        list[i] = new char[found[i].size() + 1];
        std::memcpy(list[i], found[i].c_str(), found[i].size() + 1);
    }
    list[found.size()] = nullptr;
    if (count) *count = static_cast<int>(found.size());
    return list;
}

// Frees names up to the first null entry, so a caller must not clear entries of the list before
// handing it back.
void FS_FreeNameList(char** list) {
    if (!list) return;
    for (char** name = list; *name; ++name) delete[] *name;
    delete[] list;
}

void FS_Rename(const char* from, const char* to) {
    try {
        // The destination comes first here, the reverse of this function's own parameters.
        FS::HomePath::MoveFile(to, from);
    } catch (const std::system_error& e) {
        Log::Notice("Failed to move '%s' to '%s': %s\n", from, to, e.code().message());
    }
}

int FS_Game_OpenFile(const std::string& path, bool wantHandle, uint32_t mode, int owner, fileHandle_t& handle) {
    // Set before anything can drop, so the caller never keeps an old handle number when
    // AllocHandle throws.
    handle = 0;
    // The prefix applies to the home directory only. For "a.cfg" the packages are asked for
    // "a.cfg" and the home directory for "game/a.cfg".
    std::string homePath = FS::Path::Build("game", path);
    switch (mode) {
    case 0:
        if (FS::PakPath::FileExists(path)) {
            if (!wantHandle) return 1;
            return OpenPakForReading(path, handle, owner);
        }
        if (!wantHandle) return FS::HomePath::FileExists(homePath) ? 1 : 0;
        return OpenHomeForReading(homePath, handle, owner,
                                  "FS_SV_FOpenFileRead: Failed to open '%s' for reading: size %d is too large");
    case 1:
    case 2:
    case 3:
    case 6:
        break;
    default:
        Sys::ThrowDropError("FS_Game_FOpenFileByMode: bad mode %s", Str::Format("%u", mode));
    }
    if (!wantHandle) {
        Log::Notice("FS_Game_FOpenFileByMode: refusing to open '%s' for writing without a handle", homePath);
        return -1;
    }
    if (mode == 1 || mode == 6) {
        // The two modes differ only in the temporary file, which mode 6 uses. A handle of 0 is
        // turned into the result -1.
        handle = OpenForWriting(homePath, mode == 6, FS::FilePerms::SHARED, owner);
        return handle ? 0 : -1;
    }
    // Only modes 2 and 3 get this far. They append to the real file directly, so no rename is
    // pending at close.
    handle = AllocHandle(owner);
    FS::LegacyHandle& slot = Slot(handle);
    DropStream(slot);
    std::error_code err;
    slot.file = FS::HomePath::Open(homePath, FS::OpenMode::MODE_APPEND, err);
    if (err) {
        Log::Notice("Failed to open '%s' for appending: %s\n", homePath, err.message());
        handle = 0;
        return -1;
    }
    slot.open = true;
    slot.isPakFile = false;
    slot.flushEachWrite = mode == 3;
    slot.renameTo.reset();
    return 0;
}

void FS_CloseOwnerHandles(int owner) {
    // Goes through the normal close, so a module's finished temporary files still replace their
    // real ones. Results are ignored: one failed close must not leave the remaining handles open.
    for (fileHandle_t h = 1; h < FS::MAX_FILE_HANDLES; ++h)
        if (Slot(h).open && Slot(h).owner == owner) FS_FCloseFile(h);
}
