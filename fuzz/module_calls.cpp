// Fuzzes the engine's side of a game module's calls as the module could send
// them: up to eight calls, each a major, a minor, a 16-bit little-endian
// length and its payload, handed to a host's message entry. Major 0 goes to
// the cgame's service calls, 7 to a command buffer host, the others to the
// common services with the file services behind them, over a home whose
// "game/" folder holds a file, a folder and links pointing in and out.
// Every call is answered, refused or ends in a drop, never a crash, a file
// outside "game/" or a handle left open.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "CommandSetup.h"
#include "common/IPCChannel.h"
#include "common/IPCCommandBuffer.h"
#include "common/IPCCommonCalls.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "fakes/NullRenderer.h"
#include "engine/vm/CommandBufferHost.h"
#include "engine/vm/CommonVMServices.h"
#include "engine/vm/FileServices.h"
#include "engine/vm/VMBase.h"
#include "support/Drops.h"
#include "support/TempDir.h"

namespace {

constexpr int OWNER = 2;

class Buffer : public IPC::CommandBufferHost {
public:
    Buffer() : CommandBufferHost("fuzz") {}
    void HandleCommandBufferSyscall(uint32_t, uint32_t, IPC::Reader&) override {}
};

class Host : public VM::VMBase {
public:
    Host() : VMBase("fuzzmodule", 0) { Restart(); }
    // A new module: what the last one registered and opened goes.
    void Restart() {
        services.reset();
        services = std::make_unique<VM::CommonVMServices>(*this, "CGame", OWNER, Cmd::CMD_CGAME_VM);
        services->SetFileServices(std::make_unique<VM::FileServices>("CGame", OWNER));
    }
    void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) override {
        uint32_t major = IPC::IdMajor(id), minor = IPC::IdMinor(id);
        if (major == IPC::MODULE_SPECIFIC) return CL_CGameVM().Syscall(id, reader, channel);
        if (major == IPC::MAJOR_COMMAND_BUFFER) return buffer.Syscall(minor, reader, channel);
        services->Syscall(major, minor, reader, channel);
    }
    std::unique_ptr<VM::CommonVMServices> services;
    Buffer buffer;
};

// The engine's commands a module's may collide with; the others go, as every
// module that ends walks the whole registry for its own (the walk was a
// quarter of each input's time).
void KeepFewEngineCommands() { FuzzCommands::KeepOnly({"echo", "exec", "set", "quit", "connect", "bind"}); }

struct Fixture {
    TestSupport::TempDir home;
    TestSupport::TempDir outside;
    Host host;
    IPC::Socket peer;
    Fixture() {
        KeepFewEngineCommands();
        TestSupport::SpaceOutDrops();
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        re = NullRenderer::Exports();
        FS::SetHomePath(home.Path());
        home.WriteFile("game/notes.txt", "module notes\n");
        home.WriteFile("game/sub/deeper.cfg", "set a 1\n");
        outside.WriteFile("secret.txt", "not for modules");
        if (symlink(outside.Join("secret.txt").c_str(), home.Join("game/out").c_str()) != 0) std::abort();
        if (symlink("notes.txt", home.Join("game/in").c_str()) != 0) std::abort();
        auto pair = IPC::Socket::CreatePair();
        host.rootChannel.SetSocket(std::move(pair.first));
        peer = std::move(pair.second);
        // The module never answers a call of ours (a cvar change, a
        // command): the engine must see the end of the channel, not wait.
        shutdown(peer.GetFD(), SHUT_WR);
        // Replies are read and thrown away as they come, as a module reads
        // them, so that one larger than the socket's buffer is not left
        // waiting for a reader.
        std::thread([fd = peer.GetFD()] {
            static uint8_t data[IPC::RECV_BUFFER_SIZE + IPC::DATAGRAM_HEADER_SIZE];
            for (;;) {
                ssize_t got = recv(fd, data, sizeof(data), 0);
                // Signals (libFuzzer's timers) interrupt the wait; only the
                // end of the channel ends the reader.
                if (got == 0 || (got < 0 && errno != EINTR)) return;
            }
        }).detach();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    size_t pos = 0;
    for (int call = 0; call < 8 && pos + 4 <= size; call++) {
        uint32_t major = data[pos] % 8, minor = data[pos + 1];
        size_t length = std::min<size_t>(data[pos + 2] | data[pos + 3] << 8, size - pos - 4);
        pos += 4;
        IPC::Reader reader;
        reader.Data().assign(data + pos, data + pos + length);
        pos += length;
        try {
            fixture->host.HandleVMMessage(IPC::Id(major, minor), reader);
        } catch (const Sys::DropErr&) {
            // A drop ends the module; the next calls come from a new one.
            fixture->host.Restart();
        }
    }
    // Each input is a module of its own. What it queued to run is not run
    // (it would reach every engine command), and would pile up.
    fixture->host.Restart();
    Cmd::ClearCommandBuffer();
    fixture->host.buffer.Release();
    // The stand-in renderer forgets the names registered, as a restart does.
    re.Shutdown(false);
    NullRenderer::ClearCalls();
    return 0;
}
