// Demo recording, playback and time demos, and their commands.
#include "engine/client/demos/cl_demo.h"

#include <ctime>

#include "engine/client/demos/cl_avi.h"
#include "engine/client/screen/cl_console.h"
#include "engine/client/shared/ClientFileNames.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakPath.h"
#include "engine/network/msg.h"
#include "engine/sys/FrameLoop.h"

namespace {

// Records server messages to a demo file and plays them back through the same parser hook that is
// given to this code. One State holds both activities and they share its single file handle, so
// only one can run at a time. A recording starts with a game state record, takes messages as they
// arrive and ends with a marker. Playback reads messages until the client is primed, after which
// CL_DemoFrame feeds it as server time advances. Playback ends by an exception:
// CL_FinishDemoPlayback throws, and CL_DemoDisconnect is what closes the file and resets the
// state.
Demo::Hooks hooks;
Demo::State demo;
// May stay null, in which case demo_play goes on without disconnecting.
void (*disconnectCall)(bool showMainMenu) = nullptr;

Cvar::Cvar<bool> demoIsRecording("demo.status.isrecording",
                                 "(Read-only) Whether there is a demo currently being recorded", CVAR_ROM, false);
Cvar::Cvar<std::string> demoFilename("demo.status.filename", "(Read-only) Name of the demo currently being recorded",
                                     CVAR_ROM, "");
// "demo.timedemo" belongs to the frame loop, which paces time demos too.
bool TimeDemo() { return Sys::CurrentFrameLimits().timedemo; }

// The two cvars are CVAR_ROM, so the forced setter is used. They change as a pair, to keep the
// name empty whenever nothing is recorded.
void SetStatus(bool recording, const std::string& name) {
    Cvar::SetValueForce("demo.status.isrecording", recording ? "1" : "0");
    Cvar::SetValueForce("demo.status.filename", name);
}

// Borrows the handle and does not close it: demo.file owns it, and CL_DemoDisconnect closes it.
class FileSource : public Demo::Source {
public:
    explicit FileSource(int file) : file_(file) {}
    int Read(void* buffer, int length) override { return FS_Read(buffer, length, file_); }

private:
    int file_;
};

int32_t GetLE32(const uint8_t* p) {
    // Each byte is widened to unsigned first, since shifting a byte of 128 or more by 24 would
    // overflow a signed int.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void PutLE32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A record is the sequence, the length and then the data, both numbers little-endian. A length of
// -1 writes the 8-byte header alone, which is how CL_StopDemoRecording makes its end marker.
void WriteRecord(int file, int32_t sequence, const uint8_t* data, int length) {
    uint8_t header[8];
    PutLE32(header, sequence);
    PutLE32(header + 4, length);
    FS_Write(header, 8, file);
    if (length > 0) FS_Write(data, length, file);
}

// Gives the name back unchanged, or warns and returns an empty string, which callers take as a
// refusal.
std::string TypedName(const std::string& name, const char* command) {
    if (Client::IsPlainFileName(name)) return name;
    Log::Warn("%s: \"%s\" is not a plain file name", command, name);
    return {};
}

class DemoRecordCmd : public Cmd::StaticCmd {
public:
    DemoRecordCmd()
        : StaticCmd("demo_record", Cmd::CMD_SYSTEM, "Begins recording a demo from the current position") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() > 2) {
            PrintUsage(args, "[demoname]", "Begins recording a demo from the current position");
            return;
        }
        if (demo.recording) {
            Log::Warn("Already recording.");
            return;
        }
        if (cls.state != CA_ACTIVE) {
            Log::Warn("You must be in a level to record.");
            return;
        }
        // Only advice: recording goes on with the setting as it is.
        if (hooks.serverIsLoopback && hooks.serverIsLoopback() && Cvar_IntegerValue("g_synchronousClients") == 0)
            Log::Warn("You should set '%s' for smoother demo recording", "g_synchronousClients 1");
        // A refused name must stop here, since CL_StartDemoRecording reads an empty name as a
        // request for an automatic one.
        if (args.Argc() == 2 && TypedName(args.Argv(1), "demo_record").empty()) return;
        CL_StartDemoRecording(args.Argc() == 2 ? args.Argv(1) : "");
    }
};
DemoRecordCmd demoRecordCmd;

class DemoRecordStopCmd : public Cmd::StaticCmd {
public:
    DemoRecordStopCmd() : StaticCmd("demo_record_stop", Cmd::CMD_SYSTEM, "Stops recording a demo") {}
    void Run(const Cmd::Args&) const override {
        if (demo.recording)
            CL_StopDemoRecording();
        else
            Log::Notice("Not recording a demo.");
    }
};
DemoRecordStopCmd demoRecordStopCmd;

class DemoPlayCmd : public Cmd::StaticCmd {
public:
    DemoPlayCmd() : StaticCmd("demo_play", Cmd::CMD_SYSTEM, "Starts playing a demo file") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "<demoname>", "starts playing a demo file");
            return;
        }
        std::string name = TypedName(args.Argv(1), "demo_play");
        if (name.empty()) return;
        Cvar_SetString("sv_killserver", "1");
        // Comes before the file is opened and the state filled in: a disconnect that reaches
        // CL_DemoDisconnect closes demo.file and wipes the state.
        if (disconnectCall) disconnectCall(true);
        std::string path;
        int file = 0;
        // Tries both protocols in turn and keeps the first file that opens. "x" means
        // "demos/x.dm_85", then "demos/x.dm_86"; a typed "x.dm_86" is used as it stands in the
        // second round.
        for (int protocol : {85, 86}) {
            std::string extension = Str::Format(".dm_%d", protocol);
            if (name.size() >= extension.size() && Str::IsSuffix(extension, Str::ToLower(name)))
                path = "demos/" + name;
            else
                path = Str::Format("demos/%s.dm_%d", name, protocol);
            if (FS_FOpenFileRead(path.c_str(), &file) >= 0 && file) break;
            file = 0;
        }
        // The message names the last path tried, the one for protocol 86.
        if (!file) Sys::ThrowDropError("couldn't open %s", path);
        // From here the state owns the handle, so an exception in the reads below does not lose
        // it.
        demo.file = file;
        demo.name = name.substr(0, 63);
        Con_Close();
        demo.playing = true;
        cls.demoPlaying = true;
        // The loop below runs only from this state on. It reads messages until parsing brings the
        // client to CA_PRIMED, and a demo that ends sooner leaves it by the exception from
        // CL_FinishDemoPlayback.
        cls.state = CA_CONNECTED;
        while (cls.state >= CA_CONNECTED && cls.state < CA_PRIMED) CL_ReadDemoMessage();
        // Makes CL_DemoFrame let one primed frame pass before it reads on.
        demo.firstFrameSkipped = false;
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        if (argNum != 1) return {};
        return FS::HomePath::CompleteFilename(prefix, "demos", false, ".dm_86", true);
    }
};
DemoPlayCmd demoPlayCmd;

} // namespace

namespace Demo {

Hooks& GetHooks() { return hooks; }
void SetDisconnectCall(void (*disconnect)(bool showMainMenu)) { disconnectCall = disconnect; }
State& GetState() { return demo; }

// Reads one record and tells the ways it can end apart. A file that stops inside the 8-byte header
// counts as a plain END, just like the -1 marker, while one that stops inside the data is
// TRUNCATED.
Record ReadRecord(Source& source, int32_t& sequence, std::vector<uint8_t>& message) {
    uint8_t word[4];
    message.clear();
    if (source.Read(word, 4) != 4) return Record::END;
    sequence = GetLE32(word);
    if (source.Read(word, 4) != 4) return Record::END;
    int32_t length = GetLE32(word);
    if (length == -1) return Record::END;
    // Checked before the resize, so a damaged length can neither ask for a huge block nor turn
    // negative into a huge size.
    if (length > MAX_MSGLEN || length < 0) return Record::TOO_LONG;
    message.resize(static_cast<size_t>(length));
    int got = length ? source.Read(message.data(), length) : 0;
    if (got != length) {
        // Keeps the bytes that did arrive. A read error can give a negative count, which becomes
        // an empty message.
        message.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return Record::TRUNCATED;
    }
    return Record::MESSAGE;
}

void WriteGameState(msg_t* msg, const GameState& state) {
    MSG_WriteLong(msg, state.reliableSequence);
    MSG_WriteByte(msg, 2);
    MSG_WriteLong(msg, state.serverCommandSequence);
    for (size_t i = 0; i < state.configstrings.size() && i < size_t(MAX_CONFIGSTRINGS); ++i) {
        // Empty slots are left out and each written string carries its index, so strings at 0 and
        // 5 alone make two entries and gaps cost nothing.
        if (state.configstrings[i].empty()) continue;
        MSG_WriteByte(msg, 3);
        MSG_WriteShort(msg, static_cast<int>(i));
        MSG_WriteBigString(msg, state.configstrings[i].c_str());
    }
    const entityState_t zero{};
    for (const entityState_t& baseline : state.baselines) {
        if (baseline.number == 0) continue;
        MSG_WriteByte(msg, 4);
        // Written as the difference from an all-zero entity, so it can be read without any earlier
        // state.
        MSG_WriteDeltaEntity(msg, &zero, &baseline, true);
    }
    MSG_WriteByte(msg, 8);
    MSG_WriteLong(msg, state.clientNum);
    MSG_WriteLong(msg, state.checksumFeed);
    MSG_WriteByte(msg, 8);
}

// Cuts the map path down to its bare name, "maps/atcs.bsp" to "atcs", and adds the local time to
// the second. tm_year counts from 1900 and tm_mon from 0, hence the two additions.
std::string AutomaticName(const std::string& address, const std::string& mapPath, const struct tm& local) {
    std::string base = mapPath;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    return Str::Format("%s-%s_%04i-%02i-%02i_%02i%02i%02i", address, base, local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace Demo

void CL_StartDemoRecording(const std::string& typed) {
    // Playback reads through the same file slot: a recording now would take
    // it from the demo being played and write the demo's own messages again.
    if (demo.playing) {
        Log::Warn("Can't record a demo while playing one back.");
        return;
    }
    std::string name = typed;
    if (name.empty()) {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        std::string address = hooks.serverAddress ? hooks.serverAddress() : "";
        std::string map = hooks.mapPath ? hooks.mapPath() : "";
        name = Demo::AutomaticName(address, map, local);
    }
    // Addresses can hold ':' and ']' but never a separator; anything else
    // that would leave the folder is refused like a typed name.
    if (!Client::IsPlainFileName(name)) {
        Log::Warn("demo_record: \"%s\" is not a plain file name", name);
        return;
    }
    std::string path = Str::Format("demos/%s.dm_%d", name, Demo::PROTOCOL);
    int file = FS_FOpenFileWrite(path.c_str());
    if (!file) {
        Log::Warn("couldn't open %s.", path);
        return;
    }
    Log::Notice("recording to %s.", path);
    demo.file = file;
    demo.recording = true;
    SetStatus(true, name);
    // CL_WriteDemoMessage drops messages while this is set.
    demo.waiting = true;

    Demo::GameState state;
    int32_t sequence = 0;
    if (hooks.gameState) hooks.gameState(state, sequence);
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    Demo::WriteGameState(&msg, state);
    // The sequence came from the server or a played demo: it wraps.
    WriteRecord(file, static_cast<int32_t>(static_cast<uint32_t>(sequence) - 1u), msg.data, msg.length);
}

void CL_StopDemoRecording() {
    if (!demo.recording) return;
    // Writes -1 twice, eight FF bytes. ReadRecord sees the length of -1 and reports END.
    WriteRecord(demo.file, -1, nullptr, -1);
    FS_FCloseFile(demo.file);
    demo.recording = false;
    demo.file = 0;
    SetStatus(false, "");
    Log::Notice("Stopped demo.");
}

void CL_WriteDemoMessage(int32_t sequence, const uint8_t* data, int length) {
    // The length limits match those in ReadRecord, so what is written here can be read back. Zero
    // is allowed and gives a record with no data.
    if (!demo.recording || demo.waiting || length < 0 || length > MAX_MSGLEN) return;
    WriteRecord(demo.file, sequence, data, length);
}

void CL_ReadDemoMessage() {
    // Does not return: CL_FinishDemoPlayback throws, so nothing below runs without a file.
    if (!demo.file) CL_FinishDemoPlayback();
    FileSource source(demo.file);
    int32_t sequence = 0;
    std::vector<uint8_t> bytes;
    switch (Demo::ReadRecord(source, sequence, bytes)) {
    case Demo::Record::END:
        // The call throws, so control does not fall into the next case. The same holds for the
        // throw in TOO_LONG and the call in TRUNCATED.
        CL_FinishDemoPlayback();
    case Demo::Record::TOO_LONG:
        Sys::ThrowDropError("CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    case Demo::Record::TRUNCATED:
        Log::Notice("Demo file was truncated.");
        CL_FinishDemoPlayback();
    case Demo::Record::MESSAGE:
        break;
    }
    demo.serverMessageSequence = sequence;
    // Sized for the largest message. ReadRecord has already refused longer ones, so the copy below
    // fits.
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    msg.length = static_cast<int32_t>(bytes.size());
    // Parsing must start at the first byte and bit of the copied record.
    msg.readOffset = 0;
    msg.bitPos = 0;
    if (hooks.parseServerMessage) hooks.parseServerMessage(&msg);
}

// Reports a time demo's result and then throws, on every path; callers rely on it not returning.
void CL_FinishDemoPlayback() {
    if (TimeDemo()) {
        int64_t elapsed = Sys::ElapsedMilliseconds64() - demo.timeDemoStart;
        // An elapsed time of zero would divide by zero. 500 frames in 10000 ms print as 10.0s and
        // 50.0 fps.
        if (demo.timeDemoStarted && elapsed > 0)
            Log::Notice("%i frames, %3.1fs: %3.1f fps", demo.timeDemoFrames, elapsed * 0.001,
                        demo.timeDemoFrames * 1000.0 / elapsed);
    }
    throw Sys::DropErr(false, "Demo completed");
}

void CL_DemoDisconnect() {
    // Goes first: it writes the end marker, closes the file and sets demo.file to 0, so the close
    // below meets only a playback file and not a handle closed already.
    CL_StopDemoRecording();
    CL_CloseVideoCapture();
    if (demo.file) FS_FCloseFile(demo.file);
    demo = Demo::State{};
    cls.demoPlaying = false;
}

void CL_DemoFrame() {
    if (!demo.playing) return;
    if (cls.state == CA_PRIMED) {
        // The first primed frame reads nothing; each later one reads a single message until the
        // client becomes active.
        if (!demo.firstFrameSkipped) {
            demo.firstFrameSkipped = true;
            return;
        }
        CL_ReadDemoMessage();
    }
    if (cls.state != CA_ACTIVE) return;
    if (TimeDemo()) {
        if (!demo.timeDemoStarted) {
            demo.timeDemoStarted = true;
            demo.timeDemoStart = Sys::ElapsedMilliseconds64();
        }
        demo.timeDemoFrames++;
        // Each frame advances server time by 50 ms however long it took: with a base of 1000, the
        // third frame is at 1150. Playback speed then depends on the machine alone.
        cl.serverTime = demo.timeDemoBaseTime + 50 * demo.timeDemoFrames;
    }
    // Reads on until the newest snapshot lies beyond the current server time, so several messages
    // or none may go through in one frame. At the demo's end the read throws out of this loop.
    while (hooks.snapshotServerTime && hooks.snapshotServerTime() <= cl.serverTime) {
        CL_ReadDemoMessage();
        // A parsed message can take the client out of the active state, and then the remaining
        // messages must wait for a later frame.
        if (cls.state != CA_ACTIVE) {
            Cvar_SetString("timescale", "1");
            return;
        }
    }
}

bool CL_DemoPlaying() { return demo.playing; }
const std::string& CL_DemoName() { return demo.name; }
