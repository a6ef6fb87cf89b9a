// The file calls of a game module: the handle-based calls (major 1) over the
// legacy handle table, and the file-system calls (major 6) on the home
// directory's "game/" folder and the packages. Plugged into the module's
// CommonVMServices by its host. Main thread only; misuse by the module (bad
// handles, modes, lengths, unknown minors) is a drop error, file failures are
// answered.
#pragma once

#include <string>

#include "engine/vm/CommonVMServices.h"

namespace VM {

// The largest block a read or a listing answers: the reply must fit in one
// joined message.
constexpr size_t MAX_FILE_REPLY_BLOCK = IPC::MAX_JOINED_MESSAGE_SIZE - 4096;

// A module's home path made safe: the path relative to "game/" refused when
// it is not a valid relative path (no "..", nothing absolute, no hidden
// components) or when a symbolic link on the way leads out of the home
// directory's "game/" folder. On success the path below the home directory
// ("game/<path>").
bool GameHomePath(Str::StringRef path, bool allowDirectory, std::string& homePath);

// The module's open call (0x10002): reads path, want-handle flag and mode,
// checks the end of the request, opens for the owner with the channel's sync
// permission set, and sends the reply (result, handle). A bad mode, a full
// table or a malformed request is a drop error; a path outside "game/" is
// answered as a file that cannot be opened.
void FS_Game_FOpenFileByMode(IPC::Reader& request, IPC::Channel& channel, int owner);

class FileServices : public ModuleFileServices {
public:
    // name: the module services' name ("SGame", "CGame"), used in messages;
    // ownerNumber: the module's owner in the handle table.
    FileServices(std::string name, int ownerNumber) : name_(std::move(name)), ownerNumber_(ownerNumber) {}

    void Syscall(uint32_t major, uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) override;
    // Closes the owner's handles, then the verbose "Closed %d outstanding
    // handles for owner %d" on the "fs" logger.
    void CloseOwnedHandles(int ownerNumber) override;

private:
    void HandleSharedCall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void HandleFilesystemSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void SendPakState(IPC::Reader& reader, IPC::Channel& channel);

    std::string name_;
    int ownerNumber_;
};

} // namespace VM
