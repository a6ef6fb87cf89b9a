// The handle-based file API of older code: a 64-slot table of open files read
// from the packages or the home directory, or written in the home directory,
// optionally through a temporary "<name>.tmp" that replaces the file at close.
// Lengths, counts and -1 report results; misuse of handles is a drop error
// (Sys::DropErr). Main thread only: the table is not guarded.
#pragma once

#include <cstdint>
#include <string>

#include "common/Optional.h"
#include "engine/filesystem/File.h"

using fileHandle_t = int;

namespace FS {

// Slots of the handle table; handle 0 is never handed out and means "no file".
constexpr int MAX_FILE_HANDLES = 64;
// Handles one game module may hold at once, so that a module cannot take the
// slots the engine needs for its own files.
constexpr int MAX_FILE_HANDLES_PER_VM = 16;

// Who opened a handle.
enum : int {
    OWNER_ENGINE = 0,
    OWNER_CGAME = 2,
    OWNER_SGAME = 3,
};

// One slot of the handle table.
struct LegacyHandle {
    bool open = false;
    bool isPakFile = false;
    // Absolute path of the real file that "<renameTo>.tmp" replaces at close.
    Util::optional<std::string> renameTo;
    int32_t owner = OWNER_ENGINE;
    bool flushEachWrite = false;
    File file;
    std::string fileData;
    uint64_t position = 0;
    // A write failed: a temporary file must not replace the real one.
    bool failed = false;
};

// Open handles of one owner (tests, diagnostics).
int CountOpenHandles(int owner);

} // namespace FS

// Packages first, then the home directory. The file's length, or -1 (handle
// 0 stored). With a null handle pointer only tests existence: 1 or 0.
// Drops when the table is full.
int FS_FOpenFileRead(const char* path, fileHandle_t* handle);
// Creates or truncates a home-directory file (with useTempFile, "<path>.tmp").
// 0 when it cannot be opened. Secret permissions keep the file owner-only.
fileHandle_t FS_FOpenFileWrite(const char* path, bool useTempFile = false,
                               FS::FilePerms perms = FS::FilePerms::SHARED);
// 0, or -1 when closing or replacing the real file failed; a temporary file
// whose writes failed is removed and never replaces the real file.
int FS_FCloseFile(fileHandle_t handle);
int FS_Read(void* buffer, int length, fileHandle_t handle);
// length, or 0 on an error (which also marks the handle failed).
int FS_Write(const void* buffer, int length, fileHandle_t handle);
// Cut to 4095 characters.
void FS_Printf(fileHandle_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
enum : int { FS_SEEK_CUR = 0, FS_SEEK_END = 1, FS_SEEK_SET = 2 };
int FS_Seek(fileHandle_t handle, int64_t offset, int origin);
int FS_FTell(fileHandle_t handle);
// A package file's in-memory size, a real file's current size; 0 with a
// notice when the size cannot be read. Drops on a bad handle.
int FS_FileLength(fileHandle_t handle);
bool FS_FileExists(const char* path);
// The length, or -1. The buffer (null allowed: only measures) gets a 0 byte
// after the content; release it with FS_FreeFileBuffer.
int FS_ReadFile(const char* path, void** buffer);
void FS_FreeFileBuffer(void* buffer);
void FS_WriteFile(const char* path, const void* data, int length);
// Names of the packages' files, then the home directory's, without sorting;
// the extension "/" asks for directories. Release with FS_FreeNameList.
char** FS_ListFiles(const char* directory, const char* extension, int* count);
void FS_FreeNameList(char** list);
void FS_Rename(const char* from, const char* to);
void FS_CheckHandle(fileHandle_t handle, bool forWriting);
void FS_CheckHandleOwner(fileHandle_t handle, int owner);

// A game module's open, without the message layer: mode 0 read, 1 write,
// 2 append, 3 append flushing every write, 6 write through a temporary file;
// home paths lie below "game/". Returns the result to send (length or 1/0 for
// reads, 0 or -1 for the other modes) and stores the handle (0 when none).
// A writing mode without wantHandle is refused (-1): it would leave a handle
// open that nobody can close. Drops on a bad mode, a full table or when the
// owner already holds MAX_FILE_HANDLES_PER_VM handles.
int FS_Game_OpenFile(const std::string& path, bool wantHandle, uint32_t mode, int owner, fileHandle_t& handle);
// Closes every handle of an owner (a game module that ends).
void FS_CloseOwnerHandles(int owner);
