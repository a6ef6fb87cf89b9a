// The event queue's ring and overflow, dispatch of every event kind, and the
// poll of a real UDP socket on 127.0.0.1.
#include "engine/sys/EventQueue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/sys/ComponentHooks.h"
#include "support/LogCapture.h"

namespace {

// Drives the queue directly and through Com_EventLoop, with a recorder standing in for the real
// event consumers. Most tests push events with Com_QueueEvent, run Com_EventLoop and compare what
// the recorder logged. Console lines need one step more: they land in the command buffer and run
// at Cmd::ExecuteCommandBuffer, where the test commands append to `ran`. The queue, hooks, cvars
// and command buffer are shared by the whole process, so the fixture resets them around each test.
// A log entry holds a label and up to two ints, 0 where the callback has fewer.
struct Recorded {
    std::string what;
    int a = 0;
    int b = 0;
};

class RecordingTargets : public Sys::EventTargets {
public:
    // The answers come from the fields below, so a test chooses the routing by setting them before
    // it calls Com_EventLoop.
    int KeyCatchers() override { return catchers; }
    int ConnectionState() override { return state; }
    void KeyEvent(Keyboard::Key key, bool down, int time) override {
        // One int carries both time and direction: a press at 55 logs 55, a release at 55 logs
        // -55. At time 0 the two would look alike.
        log.push_back({"key", key.id, down ? time : -time});
    }
    void ConsoleCharEvent(int ch) override { log.push_back({"console", ch}); }
    void AddMouseMotion(int dx, int dy) override { log.push_back({"accumulate", dx, dy}); }
    void SetJoystickAxis(int axis, int value) override { log.push_back({"axis", axis, value}); }
    void CGameCharacterInput(int ch) override { log.push_back({"cgame char", ch}); }
    void CGameMouseEvent(int dx, int dy) override { log.push_back({"cgame mouse", dx, dy}); }
    void CGameMousePosEvent(int x, int y) override { log.push_back({"cgame pos", x, y}); }
    void CGameFocusEvent(bool focus) override { log.push_back({"cgame focus", focus}); }
    void ServerPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) override {
        // Built from pointer and length, so a payload with zero bytes or without a terminator is
        // kept whole, and a test can compare it after the event is gone.
        packets.push_back({"server", from, std::string(reinterpret_cast<const char*>(data), length)});
    }
    void ClientPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) override {
        packets.push_back({"client", from, std::string(reinterpret_cast<const char*>(data), length)});
    }
    void DeliverLoopbackPackets() override { ++loopbackCalls; }

    struct Packet {
        std::string to;
        netadr_t from;
        std::string data;
    };
    int catchers = 0;
    // With no catchers set, state 1 still lets characters through to the console; the character
    // test relies on state 8 to shut them out.
    int state = 1;
    std::vector<Recorded> log;
    std::vector<Packet> packets;
    int loopbackCalls = 0;
};

// Installs recording targets and leaves the queue, the cvars and the
// command buffer as they were found.
class EventLoopTest : public testing::Test {
protected:
    void SetUp() override {
        Sys::SetEventTargets(&targets);
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        Cvar_RegisterLegacy("com_dropsim", "0", CVAR_CHEAT);
        // Setting after registering gives a known 0 whatever the cvars held before. With both at 0
        // a packet reaches the client target.
        Cvar_SetString("sv_running", "0");
        Cvar_SetString("com_dropsim", "0");
        // Runs leftover text now, so that it cannot mix with the commands the test buffers.
        Cmd::ExecuteCommandBuffer();
    }
    void TearDown() override {
        Sys::GetEventQueue().Clear();
        // The targets are a member of the fixture and die with it, so the global pointer has to be
        // taken back here.
        Sys::SetEventTargets(nullptr);
        Sys::SetPacketReader(nullptr);
        // A hook left in place would be polled by the event loops of later tests.
        Sys::GetComponentHooks().consoleInput = nullptr;
        Cvar_SetString("sv_running", "0");
        Cvar_SetString("com_dropsim", "0");
        Cvar::SetValue("com_consoleCommand", "");
    }

    RecordingTargets targets;
};

// Carries its number as the character and counts its own destruction in the test's int, which
// shows both which event was lost and when it was freed. The int must outlive the events that
// point to it.
struct Numbered : Sys::CharEvent {
    Numbered(int n, int* deleted) : CharEvent(n), deleted(deleted) {}
    ~Numbered() override { ++*deleted; }
    int* deleted;
};

TEST(EventQueue, OverflowDropsTheOldest) {
    Sys::EventQueue queue;
    int deleted = 0;
    LogCapture log;
    // Pushes one event more than the ring holds. The last push drops event 1, so events 2 to
    // EVENT_QUEUE_SIZE + 1 remain and the count stands at 1.
    for (int i = 1; i <= Sys::EVENT_QUEUE_SIZE + 1; ++i) queue.Push(std::make_unique<Numbered>(i, &deleted));
    const std::string& text = log.Text();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(queue.Waiting(), Sys::EVENT_QUEUE_SIZE);
    size_t first = text.find("Com_QueueEvent: overflow");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Com_QueueEvent: overflow", first + 1), std::string::npos) << "one notice only";
    for (int i = 2; i <= Sys::EVENT_QUEUE_SIZE + 1; ++i) {
        // Each taken event belongs to the loop body and is freed at its end. Together with the
        // dropped one that brings the count to EVENT_QUEUE_SIZE + 1.
        auto event = queue.Take();
        ASSERT_TRUE(event);
        EXPECT_EQ(static_cast<Sys::CharEvent&>(*event).ch, i);
    }
    EXPECT_FALSE(queue.Take());
    EXPECT_EQ(deleted, Sys::EVENT_QUEUE_SIZE + 1);
}

TEST(EventQueue, DestroyingDeletesWaitingEvents) {
    int deleted = 0;
    {
        // The inner block ends the queue's life while two events still wait; the counter sits
        // outside so that it can be read afterwards.
        Sys::EventQueue queue;
        queue.Push(std::make_unique<Numbered>(1, &deleted));
        queue.Push(std::make_unique<Numbered>(2, &deleted));
    }
    EXPECT_EQ(deleted, 2);
}

// A command that records its arguments, to see what the loop buffered.
std::vector<std::string> ran;
class RecordCmd : public Cmd::StaticCmd {
public:
    RecordCmd(const char* name) : StaticCmd(name, Cmd::CMD_BASE, "records for the event tests") {}
    // Argument 0 is included, so the recorded text starts with the command's own name.
    void Run(const Cmd::Args& args) const override { ran.push_back(args.ConcatArgs(0)); }
};
// File-scope objects, so the commands are constructed before any test starts.
RecordCmd mapCmd("evtest_map");
RecordCmd sayCmd("evtest_say");
RecordCmd helloCmd("evtest_hello");

TEST_F(EventLoopTest, ConsoleLinesGoToTheFrontOfTheBuffer) {
    Cvar_RegisterLegacy("evtest_value", "substituted", 0);
    struct Case {
        const char* consoleCommand;
        const char* line;
        const char* runs;
    } cases[] = {
        {"", "/evtest_map foo", "evtest_map foo"},
        {"", "\\evtest_map foo", "evtest_map foo"},
        {"", "/evtest_map $evtest_value$", "evtest_map substituted"},
        {"evtest_say", "hello", "evtest_say hello"},
        {"evtest_say", "$evtest_value$", "evtest_say $evtest_value$"},
        {"", "evtest_hello", "evtest_hello"},
    };
    for (const Case& c : cases) {
        ran.clear();
        Cvar::SetValue("com_consoleCommand", c.consoleCommand);
        Cmd::AppendCommandText("evtest_map later");
        Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>(c.line));
        Com_EventLoop();
        Cmd::ExecuteCommandBuffer();
        EXPECT_EQ(ran, (std::vector<std::string>{c.runs, "evtest_map later"})) << c.line;
    }
}

TEST_F(EventLoopTest, TerminalLinesArePolledWhenTheQueueRunsDry) {
    // Static, so the lambda can use it without a capture. A static keeps its value when the test
    // is repeated in one process, hence the separate reset.
    static int polls;
    polls = 0;
    Sys::GetComponentHooks().consoleInput = [](std::string& line) {
        // The first poll yields a line and the second returns false, which ends the polling. That
        // makes two polls in one Com_EventLoop call.
        if (polls++ > 0) return false;
        line = "/evtest_map polled";
        return true;
    };
    ran.clear();
    Com_EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"evtest_map polled"}));
    EXPECT_EQ(polls, 2);
}

TEST_F(EventLoopTest, TerminalLinesKeepTheirOrderAheadOfEarlierText) {
    // Piped lines arrive together: one event loop polls all of them.
    static std::vector<std::string> piped;
    piped = {"/evtest_map a", "/evtest_map b;evtest_map b2", "/evtest_say c"};
    Sys::GetComponentHooks().consoleInput = [](std::string& line) {
        if (piped.empty()) return false;
        line = piped.front();
        // Lines leave from the front, in the order they were piped; the empty list then returns
        // false and stops the poll.
        piped.erase(piped.begin());
        return true;
    };
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/evtest_hello queued"));
    ran.clear();
    Cmd::AppendCommandText("evtest_map earlier");
    Com_EventLoop();
    // A frame runs the event loop several times before it runs the buffer.
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/evtest_say later-loop"));
    Com_EventLoop();
    Cmd::ExecuteCommandBuffer();
    // Console lines keep their order of arrival, even over two event loops, and all run before the
    // text buffered earlier. Putting each line at the very front would reverse them, with c ahead
    // of a. The line with a semicolon becomes two commands that stay together.
    EXPECT_EQ(ran, (std::vector<std::string>{"evtest_hello queued", "evtest_map a", "evtest_map b", "evtest_map b2",
                                             "evtest_say c", "evtest_say later-loop", "evtest_map earlier"}));
}

// Character 65 reaches the console with catcher 1 in state 8, or without catchers in state 1, but
// not without catchers in state 8. Codes 8 and 127 are held back even when the console takes
// input, while 32 passes. The cgame gets the character in each case, after the console.
TEST_F(EventLoopTest, CharactersReachTheConsoleOnlyWhenItTakesThem) {
    struct Case {
        int catchers;
        int state;
        int ch;
        bool console;
    } cases[] = {
        {1, 8, 65, true}, {0, 1, 65, true},  {0, 8, 65, false},
        {1, 8, 8, false}, {1, 8, 127, false}, {1, 8, 32, true},
    };
    for (const Case& c : cases) {
        targets.log.clear();
        targets.catchers = c.catchers;
        targets.state = c.state;
        Com_QueueEvent(std::make_unique<Sys::CharEvent>(c.ch));
        Com_EventLoop();
        std::vector<std::string> got;
        for (const Recorded& r : targets.log) got.push_back(r.what);
        std::vector<std::string> expected;
        if (c.console) expected.push_back("console");
        expected.push_back("cgame char");
        EXPECT_EQ(got, expected) << c.ch << " catchers " << c.catchers << " state " << c.state;
    }
}

// The motions (3, 4) and (-1, 2) must arrive as a single (2, 6). Catchers 0 sends the sum to the
// accumulator, catchers 2 to the cgame.
TEST_F(EventLoopTest, MotionIsSummedOncePerCall) {
    for (int catchers : {0, 2}) {
        targets.log.clear();
        targets.catchers = catchers;
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(3, 4));
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(-1, 2));
        Com_EventLoop();
        ASSERT_EQ(targets.log.size(), 1u);
        EXPECT_EQ(targets.log[0].what, catchers ? "cgame mouse" : "accumulate");
        EXPECT_EQ(targets.log[0].a, 2);
        EXPECT_EQ(targets.log[0].b, 6);
    }
}

// Four events of different kinds go through one call and must be logged in the order they were
// queued. Axis 5 is accepted and its value -300 arrives unchanged.
TEST_F(EventLoopTest, OtherEventsReachTheirConsumers) {
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(Keyboard::Key{Keyboard::Key::Kind::KEYNUM, 178}, true, 55));
    Com_QueueEvent(std::make_unique<Sys::MousePosEvent>(10, 20));
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(5, -300));
    Com_QueueEvent(std::make_unique<Sys::FocusEvent>(true));
    Com_EventLoop();
    ASSERT_EQ(targets.log.size(), 4u);
    EXPECT_EQ(targets.log[0].what, "key");
    EXPECT_EQ(targets.log[0].a, 178);
    EXPECT_EQ(targets.log[0].b, 55);
    EXPECT_EQ(targets.log[1].what, "cgame pos");
    EXPECT_EQ(targets.log[2].what, "axis");
    EXPECT_EQ(targets.log[2].b, -300);
    EXPECT_EQ(targets.log[3].what, "cgame focus");
    EXPECT_EQ(targets.loopbackCalls, 1);
}

// Axis 6 is refused with a DropErr that leaves Com_EventLoop. The bad event is off the queue by
// then, so one event still waits, and the second call delivers it instead of throwing again.
TEST_F(EventLoopTest, BadJoystickAxisDropsAndLeavesTheRestQueued) {
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(6, 1));
    Com_QueueEvent(std::make_unique<Sys::FocusEvent>(false));
    try {
        Com_EventLoop();
        FAIL() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_EQ(err.message, "CL_JoystickEvent: bad axis 6");
    }
    EXPECT_EQ(Sys::GetEventQueue().Waiting(), 1);
    Com_EventLoop();
    ASSERT_EQ(targets.log.size(), 1u);
    EXPECT_EQ(targets.log[0].what, "cgame focus");
}

TEST_F(EventLoopTest, BadEventTypeIsFatal) {
    // The block runs in a child process, so neither the exit nor the bad event touches this one.
    // Both the exit code and the text on stderr are checked.
    EXPECT_EXIT(
        {
            Com_QueueEvent(std::make_unique<Sys::EventBase>(static_cast<Sys::EventType>(9)));
            Com_EventLoop();
        },
        testing::ExitedWithCode(1), "Com_EventLoop: bad event type 9");
}

netadr_t LocalAddress() {
    netadr_t adr;
    adr.type = NETADR_IP;
    adr.ipv4[0] = 127;
    adr.ipv4[3] = 1;
    adr.port = htons(27960);
    return adr;
}

// The server cvar is looked at when a packet is dispatched, so changing it between two event loops
// is enough to redirect the second packet.
TEST_F(EventLoopTest, PacketsGoToTheServerWhileItRuns) {
    Com_QueueEvent(std::make_unique<Sys::PacketEvent>(LocalAddress(), reinterpret_cast<const uint8_t*>("ab"), 2));
    Com_EventLoop();
    Cvar_SetString("sv_running", "1");
    Com_QueueEvent(std::make_unique<Sys::PacketEvent>(LocalAddress(), reinterpret_cast<const uint8_t*>("cd"), 2));
    Com_EventLoop();
    ASSERT_EQ(targets.packets.size(), 2u);
    EXPECT_EQ(targets.packets[0].to, "client");
    EXPECT_EQ(targets.packets[0].data, "ab");
    EXPECT_EQ(targets.packets[1].to, "server");
    EXPECT_EQ(targets.packets[1].data, "cd");
}

TEST_F(EventLoopTest, DropSimulationAndOversizePayloads) {
    Cvar_SetString("com_dropsim", "1");
    // At 1 every packet must be dropped. Twenty of them make it very unlikely that a partial drop
    // rate would pass.
    for (int i = 0; i < 20; ++i)
        Com_QueueEvent(std::make_unique<Sys::PacketEvent>(LocalAddress(), reinterpret_cast<const uint8_t*>("x"), 1));
    Com_EventLoop();
    EXPECT_TRUE(targets.packets.empty());
    EXPECT_EQ(targets.loopbackCalls, 1) << "loopback delivery is not subject to the simulation";

    Cvar_SetString("com_dropsim", "0");
    // One byte over the limit: the packet is reported in the log and not delivered.
    std::vector<uint8_t> big(Sys::MAX_PACKET_SIZE + 1, 'z');
    LogCapture log;
    Com_QueueEvent(std::make_unique<Sys::PacketEvent>(LocalAddress(), big.data(), big.size()));
    Com_EventLoop();
    EXPECT_TRUE(log.Has("Com_EventLoop: oversize packet"));
    EXPECT_TRUE(targets.packets.empty());
}

// Datagrams waiting in the layer that owns the sockets.
std::vector<std::pair<netadr_t, std::string>> waitingDatagrams;

// Fills in sender, bytes and length and returns true, or returns false when nothing waits. A
// datagram longer than the buffer is cut to its capacity.
bool ReadWaitingDatagram(netadr_t& from, uint8_t* buffer, size_t capacity, size_t& length) {
    if (waitingDatagrams.empty()) return false;
    from = waitingDatagrams.front().first;
    const std::string& data = waitingDatagrams.front().second;
    length = std::min(data.size(), capacity);
    std::memcpy(buffer, data.data(), length);
    // The erase has to follow the copy, because `data` refers to the string inside the front
    // entry.
    waitingDatagrams.erase(waitingDatagrams.begin());
    return true;
}

TEST_F(EventLoopTest, EveryWaitingDatagramReachesThePacketHandlerInOneCall) {
    netadr_t peer{};
    peer.type = NETADR_IP;
    peer.ipv4[0] = 10;
    peer.ipv4[3] = 7;
    peer.port = htons(27960);
    // The last \xff ends before "getinfo" because g is not a hex digit. The third datagram, one
    // byte short of the limit, must arrive uncut.
    waitingDatagrams = {{peer, "\xff\xff\xff\xffgetinfo"}, {peer, "second"},
                        {peer, std::string(Sys::MAX_PACKET_SIZE - 1, 'y')}};
    Sys::SetPacketReader(&ReadWaitingDatagram);
    Com_EventLoop();
    ASSERT_EQ(targets.packets.size(), 3u);
    EXPECT_EQ(targets.packets[0].to, "client");
    EXPECT_EQ(targets.packets[0].data, "\xff\xff\xff\xffgetinfo");
    EXPECT_EQ(targets.packets[0].from.type, NETADR_IP);
    EXPECT_EQ(std::memcmp(targets.packets[0].from.ipv4, peer.ipv4, 4), 0);
    EXPECT_EQ(targets.packets[0].from.port, peer.port);
    EXPECT_EQ(targets.packets[1].data, "second");
    EXPECT_EQ(targets.packets[2].data.size(), Sys::MAX_PACKET_SIZE - 1);
    EXPECT_TRUE(waitingDatagrams.empty());
}

} // namespace
