// Demos: the file of server messages ("demos/%s.dm_86"), recording from the
// connection's state, playback through the server-message parser, and time
// demos. Main thread only.
//
// The file is a sequence of records: int32 sequence, int32 length (-1 ends
// the demo), length message bytes (at most MAX_MSGLEN); little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/NetStates.h"

struct msg_t;

namespace Demo {

constexpr int PROTOCOL = 86;
constexpr int MAX_CONFIGSTRINGS = 1024;

// Where records come from: a file, or memory (tests, the fuzz target).
class Source {
public:
    virtual ~Source() = default;
    // Bytes read, fewer at the end.
    virtual int Read(void* buffer, int length) = 0;
};

enum class Record {
    MESSAGE,    // sequence and message filled
    END,        // end marker, or the file ends before a whole header
    TRUNCATED,  // the message is shorter than its length says
    TOO_LONG,   // a length above MAX_MSGLEN or negative other than -1
};
// Reads one record; message gets exactly the record's bytes.
Record ReadRecord(Source& source, int32_t& sequence, std::vector<uint8_t>& message);

// The connection's state that the first record's game-state message holds.
struct GameState {
    int32_t reliableSequence = 0;
    int32_t serverCommandSequence = 0;
    std::vector<std::string> configstrings;  // index order, up to MAX_CONFIGSTRINGS
    std::vector<entityState_t> baselines;    // MAX_GENTITIES when present
    int32_t clientNum = 0;
    int32_t checksumFeed = 0;
};
// Writes the game-state message of a demo's first record into msg.
void WriteGameState(msg_t* msg, const GameState& state);

// What the connection supplies; a null hook is skipped (no connection yet).
struct Hooks {
    // The current game state and server message sequence, for recording.
    bool (*gameState)(GameState& state, int32_t& serverMessageSequence) = nullptr;
    // The server address is the loopback address.
    bool (*serverIsLoopback)() = nullptr;
    // The server address as text without port, for automatic names.
    std::string (*serverAddress)() = nullptr;
    // The map's path ("maps/%s.bsp").
    std::string (*mapPath)() = nullptr;
    // Parses a message as if it came from the server.
    void (*parseServerMessage)(msg_t* msg) = nullptr;
    // Server time of the current snapshot.
    int (*snapshotServerTime)() = nullptr;
};
Hooks& GetHooks();

// The client's own disconnect, which a playback starts with; the client fills
// it in at program start (null: none).
void SetDisconnectCall(void (*disconnect)(bool showMainMenu));

// The demo-related fields of the connection; a disconnect clears them.
struct State {
    bool recording = false;
    bool playing = false;
    bool waiting = false;
    bool firstFrameSkipped = false;
    int file = 0;
    std::string name;
    int timeDemoFrames = 0;
    // The time demo's first frame on the 64-bit clock, once it has run.
    bool timeDemoStarted = false;
    int64_t timeDemoStart = 0;
    // The server time of the demo's first snapshot in the world, from which
    // each time-demo frame moves 50 ms on.
    int timeDemoBaseTime = 0;
    int serverMessageSequence = 0;
};
State& GetState();

// The name for a recording started without one:
// "<address>-<map base name>_YYYY-MM-DD_HHMMSS".
std::string AutomaticName(const std::string& address, const std::string& mapPath, const struct tm& local);

} // namespace Demo

// An empty name asks for an automatic one. A name that would leave "demos/",
// and any recording while a demo plays back, is refused with a warning.
void CL_StartDemoRecording(const std::string& name);
// Appends the end marker and closes; nothing when no recording runs.
void CL_StopDemoRecording();
// Appends one server message while recording (and not waiting).
void CL_WriteDemoMessage(int32_t sequence, const uint8_t* data, int length);
// Reads and parses the next record; at the end (or a cut record) it finishes
// playback, which throws the non-error drop "Demo completed".
void CL_ReadDemoMessage();
[[noreturn]] void CL_FinishDemoPlayback();
// Closes the playback file and clears the demo fields (the disconnect's part).
void CL_DemoDisconnect();
// The frame loop's part while a demo plays.
void CL_DemoFrame();
bool CL_DemoPlaying();
const std::string& CL_DemoName();
