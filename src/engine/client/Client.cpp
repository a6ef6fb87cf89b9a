// The client seam: a client that stays disconnected.
#include "engine/client/Client.h"

#include "engine/audio/Audio.h"
#include "engine/client/Keys.h"
#include "engine/core/Log.h"

clientStatic_t cls;
clientActive_t cl;

namespace {

Log::Logger pakDownloadLogger("client.pakDownload");

} // namespace

void CL_Init() {
    cl = clientActive_t{};
    cls.state = CA_DISCONNECTED;
    cls.realtime = 0;
}

void CL_Frame(int msec) {
    cls.frametime = msec;
    cls.realFrametime = msec;
    cls.realtime += msec;
    // Below connected there is no time-out to count, nothing to download,
    // no user command to build and no packet to send.
    if (cls.state < CA_CONNECTED) cls.timeoutCount = 0;
    if (Audio::IsInitialized()) Audio::Update();
    ++cls.framecount;
}

void CL_Shutdown() {
    cls = clientStatic_t{};
    cl = clientActive_t{};
}

void CL_KeyEvent(Keyboard::Key key, bool down, int) {
    int kind = static_cast<int>(key.kind);
    if (kind < 1 || kind > 4) return;
    Keyboard::RecordKeyEvent(key, down);
}

void Con_CharEvent(int) {}

void CL_PacketEvent(const netadr_t&, msg_t*) {}

void CL_AddReliableCommand(Str::StringRef) {}
