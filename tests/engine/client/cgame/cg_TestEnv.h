// Our cgame on the null renderer against a fake client connection, for the
// cgame host's tests: a temporary home, the build's modules run in-process,
// a recording view of snapshots, commands and browser lists.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/cgame/cg_view.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "fakes/NullRenderer.h"
#include "engine/sys/Input.h"
#include "engine/vm/VMEnvironment.h"
#include "support/CommandOutput.h"
#include "support/Drops.h"
#include "support/TempDir.h"

namespace CGameTest {

// Tests write this view's public fields and the engine reads them through the CGameClientView
// interface, so no network connection is involved. CGameEnv installs the view and a recording
// renderer in SetUp; a test fills in snapshots, commands and config strings, then starts the
// module itself with Start or StartForMap. Snapshots and server commands live in rings, where
// writer and reader use the same modulo and a new number overwrites an old slot. TearDown shuts
// the module down first, then detaches the view, empties the renderer table and resets the global
// client state for the next test.
class FakeClientView : public CGameClientView {
public:
    // Index 0 is filled before a test runs, so a map start finds a map name there. The doubled
    // backslashes are single key and value separators in the string itself.
    FakeClientView() { configstrings[0] = "\\mapname\\plaza\\sv_hostname\\test"; }

    int CurrentSnapshotNumber() const override { return current; }
    int CurrentSnapshotTime() const override { return SnapshotRingEntry(current).serverTime; }
    // The cast to unsigned keeps the index in range for a negative number too. A number that has
    // been overwritten returns the newer snapshot of its slot, which messageNum tells apart.
    const CGameSnapshot& SnapshotRingEntry(int number) const override {
        return ring[static_cast<unsigned>(number) % CG_PACKET_BACKUP];
    }
    int ServerCommandSequence() const override { return newestCommand; }
    std::string ServerCommandText(int number) const override {
        return commands[static_cast<unsigned>(number) % CG_MAX_RELIABLE_COMMANDS];
    }
    int LastExecutedServerCommand() const override { return lastExecuted; }
    void SetLastExecutedServerCommand(int number) override { lastExecuted = number; }
    // Text passes to the module unchanged. Empty text returns false and leaves forModule as it
    // was.
    bool HandleServerCommand(const std::string& text, std::string& forModule) override {
        if (text.empty()) return false;
        forModule = text;
        return true;
    }
    int CurrentUserCmdNumber() const override { return cmdNumber; }
    // Times follow from the number, so command 7 has server time 70. The angles are the same for
    // each command and the remaining fields are zero.
    usercmd_t UserCmd(int number) const override {
        usercmd_t cmd{};
        cmd.serverTime = number * 10;
        for (int k = 0; k < 3; k++) cmd.angles[k] = cmdAngles[k];
        return cmd;
    }
    // Looks the index up without inserting it: an index that was not set gives an empty string.
    std::string ConfigString(int index) const override {
        auto found = configstrings.find(index);
        return found == configstrings.end() ? std::string() : found->second;
    }
    int ClientNum() const override { return clientNum; }
    int ServerMessageSequence() const override { return 77; }
    int ServerTime() const override { return serverTime; }
    bool DemoPlaying() const override { return demoPlaying; }
    int ConnectPacketCount() const override { return 2; }
    std::string ServerName() const override { return "localhost"; }
    std::string ServerMessage() const override { return "welcome"; }
    void SetFirstSnapshotTime(int time) override { firstSnapshotTime = time; }
    void AddReliableCommand(const std::string& text) override { reliable.push_back(text); }
    void UpdateScreen() override { screenUpdates++; }
    int ServerCount(int source) const override { return source == 1 ? 4096 : 3; }
    // Source 0 is local, 1 is global and any other value means favourites. The reference points
    // into the view's own array, so what the engine writes through it can be read by the test. The
    // index must lie within the chosen array.
    CGameServerEntry& ServerEntry(int source, int index) override {
        CGameServerEntry* list = source == 0 ? local : source == 1 ? global : favourites;
        return list[index];
    }
    std::string ServerInfoString(int source, int index) const override {
        return "\\hostname\\server " + std::to_string(source) + "." + std::to_string(index);
    }
    bool RefreshVisiblePings(int source) override { return source == 1; }
    std::pair<std::string, int> ServerStatus(const std::string& address) override {
        return {"status of " + address, 1};
    }
    void ResetServerStatusRequests() override { statusResets++; }

    // Snapshot n with the given entities and server command number.
    void AddSnapshot(int n, std::vector<int> entityNumbers, int commandNum, int time) {
        CGameSnapshot& s = ring[static_cast<unsigned>(n) % CG_PACKET_BACKUP];
        // Clears what an earlier snapshot left in this slot; otherwise the entities added below
        // would join the old ones.
        s = CGameSnapshot{};
        s.valid = true;
        s.messageNum = n;
        s.serverTime = time;
        s.ping = 5;
        s.snapFlags = 0;
        s.serverCommandNum = commandNum;
        int32_t origin = 100;
        // The values are copied in as raw bytes: 100 into the first four, then the client number
        // at its offset. A test that wants another clientNum must set it before it adds the
        // snapshot.
        std::memcpy(s.playerState, &origin, 4);
        std::memcpy(s.playerState + PS_CLIENTNUM_OFFSET, &clientNum, 4);
        for (int num : entityNumbers) {
            entityState_t e{};
            e.number = num;
            // Spreads the entities along x by number: entity 20 stands at x = 200.
            e.origin[0] = static_cast<float>(num) * 10;
            s.entities.push_back(e);
        }
        current = n;
    }
    // The counter rises before the text is stored, so the first command has number 1.
    void AddServerCommand(const std::string& text) {
        newestCommand++;
        commands[static_cast<unsigned>(newestCommand) % CG_MAX_RELIABLE_COMMANDS] = text;
    }

    // Tests may edit an entry in place after AddSnapshot, for example to change entity types or
    // origins.
    CGameSnapshot ring[CG_PACKET_BACKUP];
    int current = 0;
    std::string commands[CG_MAX_RELIABLE_COMMANDS];
    int newestCommand = 0;
    int lastExecuted = 0;
    int cmdNumber = 0;
    // The 16-bit view angles of every user command.
    int32_t cmdAngles[3] = {};
    int clientNum = 0;
    int serverTime = 0;
    bool demoPlaying = false;
    // Stays -1 until the engine sets it, which tells a time of 0 from no call at all.
    int firstSnapshotTime = -1;
    std::map<int, std::string> configstrings;
    std::vector<std::string> reliable;
    int screenUpdates = 0;
    int statusResets = 0;
    CGameServerEntry local[CG_MAX_OTHER_SERVERS];
    CGameServerEntry global[CG_MAX_GLOBAL_SERVERS];
    CGameServerEntry favourites[CG_MAX_OTHER_SERVERS];
};

class CGameEnv : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::SpaceOutDrops();
        FS::SetHomePath(home.Path());
        VM::SetLibPath(ORVANE_BINARY_DIR "/game");
        // A cheat cvar: a map started without cheats by another test must not
        // keep it from being set.
        Cvar::SetCheatsAllowed(true);
        Cvar::SetValueForce("vm.cgame.type", "3");
        Cvar::SetValue("vm.cgame.logSyscalls", "0");
        Cvar_RegisterLegacy("activeAction", "", CVAR_TEMP);
        Cvar_RegisterLegacy("cl_useMumble", "0", CVAR_LATCH);
        re = NullRenderer::Exports();
        re.BeginRegistration(&cl_glconfig, &cl_glconfig2);
        // Comes after BeginRegistration, so a test's record starts without the calls of the
        // set-up.
        NullRenderer::ClearCalls();
        CL_SetCGameClientView(&view);
        cls.state = CA_DISCONNECTED;
        cls.keyCatchers = 0;
    }
    void TearDown() override {
        // Runs while the view and the renderer are still installed, since the shutdown may still
        // use both.
        CL_ShutdownCGame();
        // The map load leaves input ignored until the frame loop's next frame.
        IN_SetIgnoreInput(false);
        CL_SetCGameClientView(nullptr);
        // Must be called before the table is emptied on the next line, which clears this function
        // pointer too.
        re.Shutdown(true);
        re = refExports_t{};
        cls = clientStatic_t{};
        // Tests turn the module's debug lines on; the next test starts quiet.
        Cvar::SetValue("logs.logLevel.cgame", "notice");
        Cvar::SetValue("cgame.log", "0");
    }

    void Start() {
        ASSERT_EQ(TestSupport::DropMessage([] { CL_StartCGame(); }), "<no drop>");
    }
    void StartForMap() {
        Start();
        // A failed ASSERT inside Start returns from Start alone, so without this check the map
        // would be initialised on a module that did not start.
        if (HasFailure()) return;
        ASSERT_EQ(TestSupport::DropMessage([] { CL_InitCGame(); }), "<no drop>");
    }

    std::vector<std::string> Run(const std::string& command) { return TestSupport::RunCommand(command); }

    // Has the module make the calls of the script and returns its lines.
    std::vector<std::string> Script(const std::string& lines) {
        // The script file and the cvar naming it must both be in place before the command runs.
        home.WriteFile("calls.txt", lines);
        Cvar::SetValue("cgame.script", home.Join("calls.txt"));
        return Run("cgame_script");
    }

    // The recorded renderer calls of these slots, in order, as "name(args)".
    static std::vector<std::string> RendererCalls(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        // The recorded calls are the outer loop, so the result keeps the order in which they were
        // made, not the order of the names.
        for (const NullRenderer::Call& c : NullRenderer::Calls())
            for (const std::string& n : names)
                if (n == c.name) out.push_back(std::string(c.name) + "(" + c.args + ")");
        return out;
    }

    TestSupport::TempDir home;
    FakeClientView view;
};

} // namespace CGameTest
