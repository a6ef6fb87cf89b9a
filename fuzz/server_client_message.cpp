// Fuzzes the server's reader of client messages: byte 0 picks the slot's
// state (connected, primed, active, zombie) and whether the message is
// read after the channel or comes through the packet handler with its
// header; the rest is the message. Then the slot's download is written for
// a few frames, against a loaded zip package that the package list names:
// byte 0 bit 3 has the server redirect to HTTP, bit 4 has the download of
// that package (or, with bit 6, of a name it does not list) asked for
// before the message, bit 5 has every block sent acknowledged. Whatever is
// asked for, only the listed package is served, in blocks that fit the
// message.
#include <cstdlib>
#include <string>

#include "ServerFixture.h"
#include "engine/core/Command.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

// A zip package of several download blocks, loaded and listed.
struct ListedPak {
    TestSupport::TempDir dir;
    std::string reference;
    ListedPak() {
        std::string content;
        for (int i = 0; content.size() < 5 * MAX_DOWNLOAD_BLKSIZE; i++) content += std::to_string(i * 7919) + ",";
        TestSupport::ZipEntry entry = TestSupport::ZipFile("data.txt", content);
        entry.stored = true;
        TestSupport::WriteZip(dir.Join("fuzzpak_1.0.dpk"), {entry});
        FS::SetPakSearchPaths({dir.Path()});
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest("fuzzpak");
        if (!pak) std::abort();
        FS::LoadPak(*pak);
        for (const FS::LoadedPakInfo& loaded : FS::GetLoadedPaks())
            if (loaded.name == "fuzzpak") reference = SV_PakReference(loaded);
        if (reference.empty()) std::abort();
        Cvar_SetString("sv_paks", reference.c_str());
        Cvar_SetString("sv_allowDownload", "1");
        Cvar_SetString("sv_wwwBaseURL", "http://127.0.0.1/paks");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzServer::Fixture* fixture = new FuzzServer::Fixture;
    static ListedPak* listed = new ListedPak;
    if (size < 1) return 0;
    fixture->Reset();
    netadr_t from{};
    from.type = NETADR_IP;
    from.ipv4[0] = 127;
    from.ipv4[3] = 2;
    from.port = 27961;
    client_t& cl = svs.clients[1];
    static const clientState_t states[] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ZOMBIE};
    cl.state = states[data[0] & 3];
    cl.gamestateMessageNum = -1;
    cl.rate = 25000;
    cl.snapshotMsec = 50;
    cl.gentity = SV_GentityNum(1);
    Netchan_Start(&cl.netchan, NETSRC_SERVER, from, 7);
    Cvar_SetString("sv_wwwDownload", (data[0] & 8) ? "1" : "0");
    if (data[0] & 16) {
        std::string name = (data[0] & 64) ? "fuzzpak_1.0" : listed->reference;
        SV_DownloadCmd(cl, Cmd::Args("download " + Cmd::Escape(name)));
    }
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    size_t length = std::min(size - 1, static_cast<size_t>(MAX_MSGLEN));
    std::memcpy(buffer.data(), data + 1, length);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.length = static_cast<int>(length);
    try {
        if (data[0] & 4) {
            SV_PacketEvent(from, &msg);
        } else {
            msg.readOffset = 0;
            msg.bitPos = 0;
            SV_ExecuteClientMessage(cl, &msg);
        }
    } catch (const Sys::DropErr&) {
        // Calls into the absent module end in a drop.
    }
    if (cl.reliableAcknowledge > cl.reliableSequence) std::abort();
    if (cl.lastClientCommand < 0) std::abort();

    // The frames that follow: what the download writes fits each message.
    static std::vector<uint8_t> out(MAX_MSGLEN);
    try {
        for (int frame = 0; frame < 8 && cl.downloadName[0]; frame++) {
            MSG_Init(&msg, out.data());
            SV_WriteClientDownload(cl, &msg);
            if (msg.overflowed || msg.length > msg.maxsize) std::abort();
            if ((data[0] & 32) && msg.length > 0) {
                for (int block = 0; block < 16; block++)
                    SV_NextDownloadCmd(cl, Cmd::Args("nextdl " + std::to_string(block)));
            }
            svs.time += 100;
        }
    } catch (const Sys::DropErr&) {
        // The end of a download tells the absent module.
    }
    fixture->End();
    return 0;
}
