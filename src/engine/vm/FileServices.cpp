// A game module's file calls: legacy handles, listings, packages and the
// home directory's "game/" folder.
#include "engine/vm/FileServices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/IPCCommonCalls.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"
#include "engine/filesystem/Path.h"
#include "engine/vm/VMEnvironment.h"

namespace VM {

namespace {

// File timestamps are divided by this before they are sent, so the module gets whole seconds:
// 1500000000 becomes 1.
constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// Resolves every symbolic link in the path, which must exist to its last component. On failure the
// result string is left alone and errno still holds the reason, which GameHomePath reads right
// after the call.
bool RealPathOf(const std::string& path, std::string& resolved) {
    // With a null buffer realpath allocates the result itself, so the block has to be freed here.
    char* result = realpath(path.c_str(), nullptr);
    if (!result) return false;
    resolved = result;
    std::free(result);
    return true;
}

// True for the root itself and for whatever lies below it. Both paths must already be resolved,
// since this only compares text.
bool IsInside(const std::string& path, const std::string& root) {
    // The character after the root must be a slash, or a sibling with the same beginning would
    // pass: with root "/h/game", "/h/game/a" is inside and "/h/game2/a" is not.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Checks the mode and the path before the legacy layer sees them, then opens the file for the
// owner. The handle is 0 unless the open call sets it, also when the path is refused.
int32_t OpenForModule(const std::string& path, bool wantHandle, uint32_t mode, int owner, int32_t& handle) {
    handle = 0;
    // The mode comes straight from the module, so an unlisted value such as 4 is a drop and not an
    // answer.
    if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 6)
        Sys::ThrowDropError("FS_Game_FOpenFileByMode: bad mode %s", std::to_string(mode));
    // Package paths are names in the loaded-file map, not disk paths.
    if (mode != 0 || !FS::PakPath::FileExists(path)) {
        std::string homePath;
        if (!GameHomePath(path, false, homePath)) {
            Log::Debug("Refused the game module's path '%s'", path);
            // A refused path looks like a failed open. The one exception is mode 0 without a
            // wanted handle, a plain question about the file, which is answered with 0.
            return mode == 0 && !wantHandle ? 0 : -1;
        }
    }
    fileHandle_t opened = 0;
    int result = FS_Game_OpenFile(path, wantHandle, mode, owner, opened);
    // A handle of 0 means that nothing was opened, so only a positive one is checked before it
    // goes to the module.
    if (opened > 0) FS_CheckHandle(opened, false);
    handle = opened;
    return result;
}

// The names of a legacy listing one after the other, each ended by a 0 byte,
// in a block of exactly the asked size; the first name that does not fit
// ends it.
class NameBlock {
public:
    // Both arguments are kept by reference and must outlive this object. The block must come in
    // filled with zeros, because Consider relies on them as the end of each name. The extension
    // "/" asks for directories, anything else for files.
    NameBlock(std::vector<uint8_t>& block, const std::string& extension)
        : block_(block), extension_(extension), wantDirectories_(extension == "/") {}

    // Adds the name if it ends in the extension, is of the wanted kind and still fits. Names that
    // end in "/" are directories. An empty extension matches every name, yet still leaves
    // directories out.
    void Consider(const std::string& name) {
        if (full_ || name.empty() || !Str::IsSuffix(extension_, name)) return;
        bool isDirectory = name.back() == '/';
        if (isDirectory != wantDirectories_) return;
        // Directories are listed without their closing slash, so "maps/" takes four characters and
        // its 0 byte.
        size_t length = isDirectory ? name.size() - 1 : name.size();
        // The extra one is for the 0 byte. In a block of 8 bytes "a.cfg" uses 6; "b.cfg" then
        // needs 6 where 2 are left and ends the listing. The subtraction cannot wrap, as used_
        // never exceeds the block size.
        if (length + 1 > block_.size() - used_) {
            // Once set, later names are turned away even if they are short enough, so the block
            // holds an unbroken start of the listing.
            full_ = true;
            return;
        }
        std::memcpy(block_.data() + used_, name.data(), length);
        // Steps over the 0 byte as well, which is already there from the zeroed block.
        used_ += length + 1;
        count_++;
    }
    int32_t Count() const { return count_; }

private:
    std::vector<uint8_t>& block_;
    const std::string& extension_;
    bool wantDirectories_;
    size_t used_ = 0;
    int32_t count_ = 0;
    bool full_ = false;
};

// Fills one block from two sources, first the packages and then the home folder, so package names
// win the space when it runs short. Names are not compared with each other: one found in both
// sources is listed twice. A source that cannot be listed adds nothing more and is no error for
// the module.
void ListFilesLegacy(const std::string& directory, const std::string& extension, int32_t bufferSize, bool recursive,
                     int32_t& count, std::vector<uint8_t>& block) {
    // A block the reply could not carry is refused before it is allocated.
    if (bufferSize < 0 || static_cast<size_t>(bufferSize) > MAX_FILE_REPLY_BLOCK)
        Sys::ThrowDropError("FS_GetFileList: bad buffer size %d", bufferSize);
    // The zeros end the names and also fill the unused tail. A size of 0 gives an empty block in
    // which no name fits, hence a count of 0.
    block.assign(static_cast<size_t>(bufferSize), 0);
    count = 0;
    // This name gets a count of 0 and a zeroed block; no directory is searched for it.
    if (directory == "$modlist") return;

    NameBlock names(block, extension);
    if (recursive) {
        try {
            // If the walk throws part of the way, the names taken so far stay in the block.
            for (const std::string& name : FS::PakPath::ListFilesRecursive(directory)) names.Consider(name);
        } catch (const std::system_error&) {
        }
    } else {
        std::error_code err;
        FS::PakPath::DirectoryRange range = FS::PakPath::ListFiles(directory, err);
        if (!err)
            for (const std::string& name : range) names.Consider(name);
    }
    std::string homeDirectory;
    // The home folder has its own check, so a directory refused there can still be listed from the
    // packages.
    if (GameHomePath(directory, true, homeDirectory)) {
        try {
            for (const std::string& name : FS::HomePath::ListFiles(homeDirectory)) names.Consider(name);
        } catch (const std::system_error&) {
        }
    }
    count = names.Count();
}

// Empty when the file's time cannot be read, which callers pass on as a missing value. The path is
// used as given, so it must have been checked before.
Util::optional<int64_t> TimestampSeconds(const std::string& path) {
    std::error_code err;
    FS::Timestamp time = FS::RawPath::FileTimestamp(path, err);
    if (err) return {};
    return time.time_since_epoch().count() / NANOSECONDS_PER_SECOND;
}

// Writes the fields shared by the available and the loaded packages. The module reads them by
// position, so their order and types are part of the protocol, and a loaded package's extra fields
// follow them.
void WritePakInfo(IPC::Writer& w, const std::string& name, const std::string& version,
                  const Util::optional<uint32_t>& checksum, FS::PakType type, const std::string& path) {
    w.Write<std::string>(name);
    w.Write<std::string>(version);
    w.Write<Util::optional<uint32_t>>(checksum);
    w.Write<int32_t>(static_cast<int32_t>(type));
    w.Write<std::string>(path);
}

} // namespace

// Works in two steps: the path's form is checked first, then the place on disk it leads to.
// homePath is written only on success, and nothing is created on disk. Callers must use homePath,
// or a path built from it, for the file operation itself.
bool GameHomePath(Str::StringRef path, bool allowDirectory, std::string& homePath) {
    if (!FS::Path::IsValid(path, allowDirectory)) return false;
    const std::string& home = FS::GetHomePath();
    std::string gameDir = FS::Path::Build(home, "game");
    std::string root;
    if (!RealPathOf(gameDir, root)) {
        // No folder yet: nothing below it can lead anywhere. A dangling link
        // in its place is refused.
        struct stat st;
        // realpath gives ENOENT both for a missing folder and for a link to nowhere. lstat does
        // not follow links, so its success here means that something is in the way.
        if (errno != ENOENT || lstat(gameDir.c_str(), &st) == 0) return false;
        root = gameDir;
    }
    // The deepest part of the path that exists decides where it leads; what
    // does not exist yet cannot be a link.
    std::string probe = FS::Path::Build(gameDir, path);
    while (probe.size() > gameDir.size() && probe.back() == '/') probe.pop_back();
    // Cuts components off the end until something exists. For "a/b.cfg" with home "/h" and only
    // "/h/game/a" present, the probe goes from "/h/game/a/b.cfg" to "/h/game/a". It stops at the
    // "game" folder at the latest.
    while (probe.size() > gameDir.size()) {
        struct stat st;
        // lstat also finds a dangling link, so the loop stops at it and the realpath call below
        // fails and refuses the path.
        if (lstat(probe.c_str(), &st) == 0) break;
        // Errors other than a missing entry, such as a file where a directory is needed, say
        // nothing about where the path leads, so it is refused.
        if (errno != ENOENT) return false;
        probe.resize(probe.rfind('/'));
    }
    std::string resolved;
    // Skipped when the probe has shrunk to the "game" folder and the root has the same text. That
    // covers a folder not made yet, for which realpath would fail and refuse the module's first
    // file.
    if (probe.size() > gameDir.size() || root != gameDir) {
        if (!RealPathOf(probe, resolved) || !IsInside(resolved, root)) return false;
    }
    homePath = FS::Path::Build("game", path);
    return true;
}

// The open work is done in OpenForModule; HandleMsg reads the arguments and carries result and
// handle back.
void FS_Game_FOpenFileByMode(IPC::Reader& request, IPC::Channel& channel, int owner) {
    IPC::HandleMsg<IPC::FSFOpenFileMsg>(
        channel, request, true,
        [owner](const std::string& path, bool wantHandle, uint32_t mode, int32_t& result, int32_t& handle) {
            result = OpenForModule(path, wantHandle, mode, owner, handle);
        });
}

// Takes the two majors this class serves and passes the minor on. Another major is a drop with the
// same text as for one unknown to the common services.
void FileServices::Syscall(uint32_t major, uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (major) {
    case IPC::MAJOR_QVM_COMMON: HandleSharedCall(minor, reader, channel); return;
    case IPC::MAJOR_FILESYSTEM: HandleFilesystemSyscall(minor, reader, channel); return;
    default: Sys::ThrowDropError("Unhandled common engine syscall major number %i", static_cast<int>(major));
    }
}

void FileServices::CloseOwnedHandles(int ownerNumber) {
    // Counted before closing, as afterwards there would be nothing left to count for the message.
    int count = FS::CountOpenHandles(ownerNumber);
    FS_CloseOwnerHandles(ownerNumber);
    FS::Logger().Verbose("Closed %d outstanding handles for owner %d", count, ownerNumber);
}

// Calls that take a handle first check that it belongs to this module's owner number, because the
// legacy table is shared and a module could otherwise name another owner's handle. That check must
// stay ahead of every use of the handle.
void FileServices::HandleSharedCall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    int owner = ownerNumber_;
    switch (minor) {
    case IPC::IdMinor(IPC::VMErrorMsg::id):
        // The module reports its own fatal error here; the handler throws, so the call ends in a
        // drop that carries the module's name and text.
        IPC::HandleMsg<IPC::VMErrorMsg>(channel, reader, true, [this](const std::string& text) {
            Sys::ThrowDropError("%s VM: %s", name_, text);
        });
        return;
    case IPC::IdMinor(IPC::SendConsoleCommandMsg::id):
        // The text is appended to the command buffer and not run within this call.
        IPC::HandleMsg<IPC::SendConsoleCommandMsg>(channel, reader, false,
                                                   [](const std::string& text) { Cmd::AppendCommandText(text); });
        return;
    case IPC::IdMinor(IPC::FSFOpenFileMsg::id): FS_Game_FOpenFileByMode(reader, channel, owner); return;
    case IPC::IdMinor(IPC::FSReadMsg::id):
        IPC::HandleMsg<IPC::FSReadMsg>(
            channel, reader, true,
            [owner](int32_t handle, int32_t length, std::vector<uint8_t>& data, int32_t& result) {
                FS_CheckHandleOwner(handle, owner);
                // The bytes must fit in the reply; larger reads are refused
                // before a buffer of the module's choosing is made.
                if (length < 0 || static_cast<size_t>(length) > MAX_FILE_REPLY_BLOCK)
                    Sys::ThrowDropError("FS_Read: invalid length");
                // The buffer has the full asked size for the read and is cut to what was read: 100
                // bytes asked with 40 left gives a result of 40 and 40 bytes of data. A negative
                // result gives empty data and is passed on as it is.
                data.resize(static_cast<size_t>(length));
                result = FS_Read(data.data(), length, handle);
                data.resize(static_cast<size_t>(std::max(result, 0)));
            });
        return;
    case IPC::IdMinor(IPC::FSWriteMsg::id):
        IPC::HandleMsg<IPC::FSWriteMsg>(channel, reader, true,
                                        [owner](int32_t handle, const std::vector<uint8_t>& data, int32_t& result) {
            FS_CheckHandleOwner(handle, owner);
            result = FS_Write(data.data(), static_cast<int>(data.size()), handle);
        });
        return;
    case IPC::IdMinor(IPC::FSSeekMsg::id):
        IPC::HandleMsg<IPC::FSSeekMsg>(channel, reader, true,
                                       [owner](int32_t handle, int32_t offset, int32_t origin, int32_t& result) {
            FS_CheckHandleOwner(handle, owner);
            result = FS_Seek(handle, offset, origin);
        });
        return;
    case IPC::IdMinor(IPC::FSTellMsg::id):
        IPC::HandleMsg<IPC::FSTellMsg>(channel, reader, true, [owner](int32_t handle, int32_t& position) {
            FS_CheckHandleOwner(handle, owner);
            position = FS_FTell(handle);
        });
        return;
    case IPC::IdMinor(IPC::FSFileLengthMsg::id):
        IPC::HandleMsg<IPC::FSFileLengthMsg>(channel, reader, true, [owner](int32_t handle, int32_t& length) {
            FS_CheckHandleOwner(handle, owner);
            length = FS_FileLength(handle);
        });
        return;
    case IPC::IdMinor(IPC::FSRenameMsg::id):
        IPC::HandleMsg<IPC::FSRenameMsg>(channel, reader, false, [](const std::string& from, const std::string& to) {
            // Both ends stay in the module's own folder.
            std::string homeFrom, homeTo;
            // Both paths are checked before anything moves. The module gets no result from this
            // call, so a refusal shows only in the log.
            if (!GameHomePath(from, false, homeFrom) || !GameHomePath(to, false, homeTo)) {
                Log::Notice("Failed to move '%s' to '%s': %s\n", from, to, "invalid path");
                return;
            }
            FS_Rename(homeFrom.c_str(), homeTo.c_str());
        });
        return;
    case IPC::IdMinor(IPC::FSFCloseFileMsg::id):
        IPC::HandleMsg<IPC::FSFCloseFileMsg>(channel, reader, false, [owner](int32_t handle) {
            FS_CheckHandleOwner(handle, owner);
            FS_FCloseFile(handle);
        });
        return;
    case IPC::IdMinor(IPC::FSGetFileListMsg::id):
    case IPC::IdMinor(IPC::FSGetFileListRecursiveMsg::id): {
        // Both listing calls are read with the same message type, so only the minor tells them
        // apart. Their arguments and replies must therefore stay alike.
        bool recursive = minor == IPC::IdMinor(IPC::FSGetFileListRecursiveMsg::id);
        IPC::HandleMsg<IPC::FSGetFileListMsg>(
            channel, reader, true,
            [recursive](const std::string& directory, const std::string& extension, int32_t bufferSize,
                        int32_t& count, std::vector<uint8_t>& block) {
                ListFilesLegacy(directory, extension, bufferSize, recursive, count, block);
            });
        return;
    }
    case IPC::IdMinor(IPC::FSFindPakMsg::id):
        IPC::HandleMsg<IPC::FSFindPakMsg>(channel, reader, true, [](const std::string& name, bool& found) {
            found = FS::FindPakLatest(name) != nullptr;
        });
        return;
    case IPC::IdMinor(IPC::FSLoadPakMsg::id):
        IPC::HandleMsg<IPC::FSLoadPakMsg>(
            channel, reader, true, [](const std::string& name, const std::string& prefix, bool& loaded) {
                const FS::PakInfo* pak = FS::FindPakLatest(name);
                // An unknown package is answered with false and is no drop.
                if (!pak) {
                    loaded = false;
                    return;
                }
                FS::PakInfo copy = *pak;
                std::error_code err;
                // The empty checksum means that no particular one is asked for; a failed load is
                // reported only as false.
                FS::LoadPak(copy, Util::optional<uint32_t>(), prefix, err);
                loaded = !err;
            });
        return;
    case IPC::IdMinor(IPC::FSLoadMapMetadataMsg::id):
        IPC::HandleMsg<IPC::FSLoadMapMetadataMsg>(channel, reader, true, [] {
            const std::string mapPrefix = "map-";
            for (const FS::PakInfo& pak : FS::GetAvailableMapPaks()) {
                // Names shorter than the prefix, or equal to it, have no map name to use and are
                // passed over.
                if (pak.name.size() <= mapPrefix.size() || pak.name.compare(0, mapPrefix.size(), mapPrefix) != 0)
                    continue;
                // A package that fails to load does not keep the following ones from being tried.
                std::error_code ignored;
                // Each map gets its own prefix: "map-plaza" is loaded under "meta/plaza/", so
                // files of the same name from two maps stay apart.
                FS::LoadPak(pak, Util::optional<uint32_t>(),
                            Str::Format("meta/%s/", pak.name.substr(mapPrefix.size())), ignored);
            }
        });
        return;
    default:
        Sys::ThrowDropError("Bad shared syscall number '%d' for VM '%s'", static_cast<int>(minor), name_);
    }
}

// The home directory calls all go through GameHomePath first. A refused path gets the same answer
// as a failed operation: false, or no value.
void FileServices::HandleFilesystemSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::IdMinor(IPC::FS_INITIALIZE_ID): SendPakState(reader, channel); return;
    case IPC::IdMinor(IPC::FSHomePathFileExistsMsg::id):
        IPC::HandleMsg<IPC::FSHomePathFileExistsMsg>(channel, reader, true, [](const std::string& path, bool& exists) {
            std::string homePath;
            exists = GameHomePath(path, false, homePath) && FS::HomePath::FileExists(homePath);
        });
        return;
    case IPC::IdMinor(IPC::FSHomePathTimestampMsg::id):
        IPC::HandleMsg<IPC::FSHomePathTimestampMsg>(
            channel, reader, true, [](const std::string& path, Util::optional<int64_t>& seconds) {
                std::string homePath;
                // Returning without setting the value tells the module that there is no timestamp.
                if (!GameHomePath(path, false, homePath)) return;
                // GameHomePath gives a path below the home directory, while the timestamp call
                // needs the full disk path, hence the home directory in front.
                seconds = TimestampSeconds(FS::Path::Build(FS::GetHomePath(), homePath));
            });
        return;
    case IPC::IdMinor(IPC::FSHomePathMoveFileMsg::id):
        // The destination comes first here, the reverse of the rename call of the shared major,
        // which takes the source first.
        IPC::HandleMsg<IPC::FSHomePathMoveFileMsg>(
            channel, reader, true, [](const std::string& dest, const std::string& src, bool& moved) {
                std::string homeDest, homeSrc;
                moved = false;
                if (!GameHomePath(dest, false, homeDest) || !GameHomePath(src, false, homeSrc)) return;
                std::error_code err;
                FS::HomePath::MoveFile(homeDest, homeSrc, err);
                moved = !err;
            });
        return;
    case IPC::IdMinor(IPC::FSHomePathDeleteFileMsg::id):
        IPC::HandleMsg<IPC::FSHomePathDeleteFileMsg>(channel, reader, true,
                                                     [](const std::string& path, bool& deleted) {
            std::string homePath;
            deleted = false;
            if (!GameHomePath(path, false, homePath)) return;
            std::error_code err;
            FS::HomePath::DeleteFile(homePath, err);
            deleted = !err;
        });
        return;
    case IPC::IdMinor(IPC::FSHomePathListFilesMsg::id):
        IPC::HandleMsg<IPC::FSHomePathListFilesMsg>(
            channel, reader, true,
            [](const std::string& directory, Util::optional<std::vector<std::string>>& names) {
                std::string homeDirectory;
                if (!GameHomePath(directory, true, homeDirectory)) return;
                try {
                    // Gathered apart and handed over only when complete, so a listing that fails
                    // midway is answered with no value and not with part of the names.
                    std::vector<std::string> found;
                    for (const std::string& name : FS::HomePath::ListFiles(homeDirectory)) found.push_back(name);
                    names = std::move(found);
                } catch (const std::system_error&) {
                }
            });
        return;
    case IPC::IdMinor(IPC::FSHomePathListFilesRecursiveMsg::id):
        IPC::HandleMsg<IPC::FSHomePathListFilesRecursiveMsg>(
            channel, reader, true,
            [](const std::string& directory, Util::optional<std::vector<std::string>>& names) {
                std::string homeDirectory;
                if (!GameHomePath(directory, true, homeDirectory)) return;
                try {
                    std::vector<std::string> found;
                    for (const std::string& name :
                         FS::RawPath::ListFilesRecursive(FS::Path::Build(FS::GetHomePath(), homeDirectory))) {
                        // What lies behind a link out of the folder stays unseen.
                        std::string inside;
                        // Each entry is checked again with its directory in front, because the
                        // check of the directory alone says nothing about links further down. The
                        // name sent stays relative to the directory asked for.
                        if (GameHomePath(FS::Path::Build(directory, name), true, inside)) found.push_back(name);
                    }
                    names = std::move(found);
                } catch (const std::system_error&) {
                }
            });
        return;
    case IPC::IdMinor(IPC::FSPakPathTimestampMsg::id):
        IPC::HandleMsg<IPC::FSPakPathTimestampMsg>(
            channel, reader, true, [](uint32_t index, const std::string& path, Util::optional<int64_t>& seconds) {
                const std::vector<FS::LoadedPakInfo>& paks = FS::GetLoadedPaks();
                // The index counts in the list of loaded packages and comes from the module, so it
                // is checked first. Only packages that are directories have files on disk to ask
                // about; others get no value.
                if (index >= paks.size() || paks[index].type != FS::PakType::PAK_DIR) return;
                if (!FS::Path::IsValid(path, false)) return;
                seconds = TimestampSeconds(FS::Path::Build(paks[index].path, path));
            });
        return;
    case IPC::IdMinor(IPC::FSPakPathLoadPakMsg::id):
        IPC::HandleMsg<IPC::FSPakPathLoadPakMsg>(
            channel, reader, true,
            [](uint32_t index, const Util::optional<uint32_t>& checksum, const std::string& prefix) {
                const std::vector<FS::PakInfo>& available = FS::GetAvailablePaks();
                // This index counts in the list of available packages, not the loaded ones. One
                // out of range is ignored without an answer that tells so.
                if (index >= available.size()) return;
                FS::PakInfo pak = available[index];
                std::error_code err;
                FS::LoadPak(pak, checksum, prefix, err);
                // The reply has no field for the failure, so the log is the only place where it
                // shows.
                if (err) FS::Logger().Warn("Could not load pak %s: %s", pak.path, err.message());
            });
        return;
    default:
        Sys::ThrowDropError("Bad filesystem syscall number '%d' for VM '%s'", static_cast<int>(minor), name_);
    }
}

// Writes the reply by hand: home path, library path, available packages, loaded packages, then the
// file map, each list led by its size. The module reads it in this order, so a change here needs
// the same change there. The order within the package lists counts too, as later calls name
// packages by their index in them.
void FileServices::SendPakState(IPC::Reader& reader, IPC::Channel& channel) {
    reader.CheckEnd();
    // Lives until the function returns, so it covers the sending at the end.
    IPC::ScopedSyncPermission permission(channel, true);
    IPC::Writer w;
    w.Write<uint32_t>(IPC::ID_RETURN);
    w.Write<std::string>(FS::GetHomePath());
    w.Write<std::string>(GetLibPath());

    const std::vector<FS::PakInfo>& available = FS::GetAvailablePaks();
    w.WriteSize(available.size());
    for (const FS::PakInfo& pak : available) WritePakInfo(w, pak.name, pak.version, pak.checksum, pak.type, pak.path);

    const std::vector<FS::LoadedPakInfo>& loaded = FS::GetLoadedPaks();
    w.WriteSize(loaded.size());
    for (const FS::LoadedPakInfo& pak : loaded) {
        WritePakInfo(w, pak.name, pak.version, pak.checksum, pak.type, pak.path);
        w.Write<Util::optional<uint32_t>>(pak.realChecksum);
        w.Write<int64_t>(pak.timestamp / NANOSECONDS_PER_SECOND);
        // Our descriptor is passed, not given away: sending duplicates it.
        w.Write<bool>(pak.fd != -1);
        if (pak.fd != -1) w.WriteHandle({pak.fd, IPC::DESC_HOST_FILE, 0});
        w.Write<std::string>(pak.pathPrefix);
    }

    const FS::LoadedFileMap& files = FS::GetLoadedFiles();
    w.WriteSize(files.size());
    for (const auto& entry : files) {
        w.Write<std::string>(entry.first);
        w.Write<uint32_t>(entry.second.pakIndex);
        w.Write<uint64_t>(entry.second.position);
    }
    channel.SendMsg(w);
}

} // namespace VM
