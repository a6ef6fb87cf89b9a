// Writes the seeds whose bytes only the engine's own writers get right (the
// Huffman-coded client messages), so that fuzzing starts past the checks a
// random byte stream never passes. Run: fuzz_make_seeds <fuzz/corpus>.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/CGameMessages.h"
#include "common/IPCChannel.h"
#include "common/IPCCommonCalls.h"
#include "engine/client/connection/cl_download.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/network/msg.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_rcon.h"
#include "support/Md3Writer.h"
#include "support/PakWriter.h"

namespace {

// Set once, in main, before the seed functions run. Save puts a slash after it, so the argument
// needs none at its end.
std::string root;

// Writes one seed as <root>/<target>/<name>, replacing a file of that name. fopen makes the file
// but not its directories, so the target's directory has to exist already. If the open fails, the
// reason goes to stderr and only this seed is skipped.
void Save(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = root + "/" + target + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A client message as the client writes it after its channel header: server
// id, acknowledges, then the operations filled in by body.
template <typename Body> std::vector<uint8_t> ClientMessage(uint8_t selector, int serverId, Body body) {
    // The message is built in a buffer of the full size, and msg.length then tells how much of it
    // was used. Only those bytes are copied below. The writers need the Huffman tables, so
    // MSG_InitHuffman has to run before this.
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    MSG_WriteLong(&msg, serverId);
    MSG_WriteLong(&msg, 0);
    MSG_WriteLong(&msg, 0);
    body(msg);
    // The selector is a byte for the fuzz target, not part of the message: it goes in front,
    // unencoded.
    std::vector<uint8_t> out{selector};
    out.insert(out.end(), buffer.begin(), buffer.begin() + msg.length);
    return out;
}

// Appends one client command. The caller numbers the commands itself: the seeds count up from 1,
// except where a gap is wanted.
void Command(msg_t& msg, int sequence, const char* text) {
    MSG_WriteByte(&msg, clc_clientCommand);
    MSG_WriteLong(&msg, sequence);
    MSG_WriteString(&msg, text);
}

// Appends count movement commands, 50 ms apart from time 100. With a count of 4 the times are 100,
// 150, 200 and 250, the yaw steps 0 to 3000, rightmove 0 to -30 and the buttons 1, 2, 4 and 8.
// Count goes out as one byte, and the casts keep these values distinct only while it is small:
// buttons has 16 bits, and -10 * i leaves int8_t from i = 13.
void Moves(msg_t& msg, bool delta, int count) {
    MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
    MSG_WriteByte(&msg, count);
    usercmd_t previous{};
    for (int i = 0; i < count; i++) {
        usercmd_t cmd{};
        cmd.serverTime = 100 + 50 * i;
        cmd.angles[1] = 1000 * i;
        cmd.forwardmove = 127;
        cmd.rightmove = static_cast<int8_t>(-10 * i);
        cmd.buttons = static_cast<uint16_t>(1 << i);
        // The first command is written against no base and each later one against the command
        // before it. A reader has to rebuild them in the same order, so previous must be updated
        // after the write and not before.
        MSG_WriteDeltaUsercmd(&msg, i ? &previous : nullptr, &cmd);
        previous = cmd;
    }
}

void ServerClientMessageSeeds() {
    const std::string t = "server_client_message";
    // States: 0 connected, 1 primed, 2 active, 3 zombie.
    Save(t, "primed_enters_world", ClientMessage(1, 1234, [](msg_t& m) {
             Moves(m, false, 1);
             MSG_WriteByte(&m, clc_EOF);
         }));
    Save(t, "active_delta_moves", ClientMessage(2, 1234, [](msg_t& m) {
             Moves(m, true, 4);
             MSG_WriteByte(&m, clc_EOF);
         }));
    Save(t, "active_commands_then_moves", ClientMessage(2, 1234, [](msg_t& m) {
             Command(m, 1, "userinfo \"\\name\\fuzz\\rate\\30000\"");
             Command(m, 2, "say hello");
             Moves(m, false, 2);
             MSG_WriteByte(&m, clc_EOF);
         }));
    // A whole download conversation in one message, numbered 1 to 5 without a gap.
    Save(t, "download_commands", ClientMessage(0, 1234, [](msg_t& m) {
             Command(m, 1, "download pkg/core_1.0.dpk");
             Command(m, 2, "nextdl 0");
             Command(m, 3, "stopdl");
             Command(m, 4, "wwwdl ack");
             Command(m, 5, "donedl");
             MSG_WriteByte(&m, clc_EOF);
         }));
    const char* single[][2] = {{"stopdl", "stopdl"}, {"donedl", "donedl"}, {"wwwdl_ack", "wwwdl ack"},
                               {"wwwdl_done", "wwwdl done"}, {"wwwdl_fail", "wwwdl fail"}};
    // The same replies one to a message, each as command 1, so that each is met with no download
    // command before it. The lambda may hold row by reference because ClientMessage runs it before
    // returning.
    for (const auto& row : single)
        Save(t, std::string("download_") + row[0], ClientMessage(0, 1234, [&](msg_t& m) {
                 Command(m, 1, row[1]);
                 MSG_WriteByte(&m, clc_EOF);
             }));
    // Server id 99, where the other seeds here carry 1234, makes this a message from another game
    // state.
    Save(t, "outdated_gamestate_resend", ClientMessage(0, 99, [](msg_t& m) {
             Command(m, 1, "disconnect");
             MSG_WriteByte(&m, clc_EOF);
         }));
    // Command 5 comes with none of 1 to 4 before it. The message also stops without clc_EOF, so
    // the reader meets its end right after the command.
    Save(t, "lost_commands", ClientMessage(2, 1234, [](msg_t& m) { Command(m, 5, "say skipped"); }));
}

// One module call as the module_calls target reads it: major, minor, a
// 16-bit length and the values after the id.
template <typename Msg, typename... Args> std::vector<uint8_t> Call(const Args&... args) {
    // Args is deduced from the call, so a bare literal would arrive as a char array and a plain 0
    // as an int. Hence the std::string(...) and 0u in the seeds below.
    IPC::Writer w = IPC::MakeMsg<Msg>(args...);
    // The first four bytes of the serialised message are its id, which the record carries as two
    // single bytes instead.
    std::vector<uint8_t> payload(w.GetData().begin() + 4, w.GetData().end());
    // The length goes low byte first: a payload of 300 bytes is written as 44, 1. Only 16 bits are
    // kept, so a payload must stay below 65536 bytes or the reader would lose its place in the
    // records after it.
    std::vector<uint8_t> out{static_cast<uint8_t>(IPC::IdMajor(Msg::id)), static_cast<uint8_t>(IPC::IdMinor(Msg::id)),
                             static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Joins records with nothing between them; the length in each header is what tells where the next
// one starts.
std::vector<uint8_t> Calls(std::initializer_list<std::vector<uint8_t>> calls) {
    std::vector<uint8_t> out;
    for (const auto& c : calls) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Each seed is a sequence of calls played in order, and later calls lean on earlier ones: the file
// seeds use 1 as the handle of the file they have just opened, and the cvar seeds register a cvar
// before they set it.
void ModuleCallSeeds() {
    const std::string t = "module_calls";
    // Modes: 0 read, 1 write, 2 append.
    Save(t, "open_read_close", Calls({Call<IPC::FSFOpenFileMsg>(std::string("notes.txt"), true, 0u),
                                      Call<IPC::FSReadMsg>(1, 64), Call<IPC::FSSeekMsg>(1, 2, 0),
                                      Call<IPC::FSTellMsg>(1), Call<IPC::FSFileLengthMsg>(1),
                                      Call<IPC::FSFCloseFileMsg>(1)}));
    // Writes two bytes to a new file, closes it, moves it into a subdirectory and lists that
    // directory, so the list comes after the rename.
    Save(t, "write_rename_list", Calls({Call<IPC::FSFOpenFileMsg>(std::string("new.txt"), true, 1u),
                                        Call<IPC::FSWriteMsg>(1, std::vector<uint8_t>{'h', 'i'}),
                                        Call<IPC::FSFCloseFileMsg>(1),
                                        Call<IPC::FSRenameMsg>(std::string("new.txt"), std::string("sub/moved.txt")),
                                        Call<IPC::FSGetFileListMsg>(std::string("sub"), std::string("txt"), 4096)}));
    // Tries names that may lead elsewhere, among them one that climbs out of its directory with
    // "..".
    Save(t, "links_and_escapes", Calls({Call<IPC::FSFOpenFileMsg>(std::string("out"), true, 0u),
                                        Call<IPC::FSFOpenFileMsg>(std::string("in"), true, 0u),
                                        Call<IPC::FSFOpenFileMsg>(std::string("../secret.txt"), true, 0u),
                                        Call<IPC::FSHomePathFileExistsMsg>(std::string("out")),
                                        Call<IPC::FSHomePathTimestampMsg>(std::string("sub/deeper.cfg"))}));
    Save(t, "home_files", Calls({Call<IPC::FSHomePathListFilesMsg>(std::string("")),
                                 Call<IPC::FSHomePathListFilesRecursiveMsg>(std::string("sub")),
                                 Call<IPC::FSHomePathMoveFileMsg>(std::string("sub/deeper.cfg"), std::string("x.cfg")),
                                 Call<IPC::FSHomePathDeleteFileMsg>(std::string("x.cfg")),
                                 Call<IPC::FSHomePathDeleteFileMsg>(std::string("out"))}));
    Save(t, "cvars_commands_log",
         Calls({Call<IPC::RegisterCvarMsg>(std::string("cg_fuzz"), std::string("test"), 0, std::string("1")),
                Call<IPC::GetCvarMsg>(std::string("cg_fuzz")),
                Call<IPC::SetCvarMsg>(std::string("cg_fuzz"), std::string("2")),
                Call<IPC::AddCvarFlagsMsg>(std::string("cg_fuzz"), 1),
                Call<IPC::GetCvarMsg>(std::string("rconPassword")),
                Call<IPC::AddCommandMsg>(std::string("fuzzcmd"), std::string("a command")),
                Call<IPC::RemoveCommandMsg>(std::string("fuzzcmd")), Call<IPC::EnvPrintMsg>(std::string("text")),
                Call<IPC::DispatchLogEventMsg>(std::string("log line"), 3),
                Call<IPC::SendConsoleCommandMsg>(std::string("echo hi"))}));
    // A drop while the module answers a registration ends that module; the
    // cvar must not keep pointing at the ended module's proxy.
    const std::vector<uint8_t> badCall{IPC::MAJOR_COMMAND, 200, 0, 0};
    // The middle record is built by hand: minor 200 with a length of zero. The cvar is registered
    // on both sides of it and then set to 2, so the last call touches the cvar after the second
    // registration.
    Save(t, "cvar_registered_again_after_a_drop",
         Calls({Call<IPC::RegisterCvarMsg>(std::string("cg_again"), std::string("d"), 0, std::string("1")), badCall,
                Call<IPC::RegisterCvarMsg>(std::string("cg_again"), std::string("d"), 0, std::string("1")),
                Call<IPC::SetCvarMsg>(std::string("cg_again"), std::string("2"))}));
    Save(t, "find_and_load_pak", Calls({Call<IPC::FSFindPakMsg>(std::string("korvessa")),
                                        Call<IPC::FSLoadPakMsg>(std::string("nothere"), std::string(""))}));
    // The cgame's calls with values of their own forms.
    using Key = CGame::KeyPair;
    // The button list holds an empty name between two commas, a name with a format directive and
    // one with the byte 0xff, which is not valid UTF-8. The two text calls carry 64 and -1 as
    // their number.
    Save(t, "cgame_buttons_and_texts",
         Calls({Call<CGame::RegisterButtonCommandsMsg>(std::string("+forward,+back,,+attack,+%s,+\xff")),
                Call<CGame::GettextMsg>(64, std::string("Connecting to %s")),
                Call<CGame::PgettextMsg>(-1, std::string("menu"), std::string("Quit"))}));
    // Besides an ordinary letter, the keys hold the values 500, -1 and 100000, and the command
    // list has an empty string in its middle.
    Save(t, "cgame_bindings_and_keys",
         Calls({Call<CGame::SetBindingMsg>(Key{1, 'w'}, 0, std::string("+forward")),
                Call<CGame::SetBindingMsg>(Key{2, 500}, 3, std::string("")),
                Call<CGame::GetKeysForCommandsMsg>(1, std::vector<std::string>{"+forward", "", "toggle x"}),
                Call<CGame::GetKeysDownMsg>(std::vector<Key>{{1, 'w'}, {0, -1}, {2, 100000}}),
                Call<CGame::ClearKeyDownFlagsMsg>(), Call<CGame::SetBindingTeamMsg>(7)}));
    Save(t, "cgame_lan", Calls({Call<CGame::GetServerCountMsg>(1), Call<CGame::GetServerInfoMsg>(1, 0, 64),
                                Call<CGame::GetServerPingMsg>(0, -1), Call<CGame::MarkServerVisibleMsg>(2, 5, true),
                                Call<CGame::ServerIsVisibleMsg>(3, 0), Call<CGame::UpdateVisiblePingsMsg>(1),
                                Call<CGame::ResetServerPingsMsg>(9),
                                Call<CGame::GetServerStatusMsg>(std::string("127.0.0.1:27960"), 1024),
                                Call<CGame::ResetServerStatusRequestsMsg>()}));
    // The cvar holds "echo", so once $cg_later$ is replaced the first text reads "echo after; set
    // cg_later echox", which also changes the cvar it was built from. The second text has no
    // closing $ and passes false. The last call pairs index 99 with a path that climbs out.
    Save(t, "execute_after_and_pak_times",
         Calls({Call<IPC::RegisterCvarMsg>(std::string("cg_later"), std::string("d"), 0, std::string("echo")),
                Call<IPC::EnvExecuteAfterMsg>(std::string("$cg_later$ after; set cg_later $cg_later$x"), true),
                Call<IPC::EnvExecuteAfterMsg>(std::string("$cg_later"), false),
                Call<IPC::FSPakPathTimestampMsg>(0u, std::string("default.cfg")),
                Call<IPC::FSPakPathTimestampMsg>(99u, std::string("../x"))}));
    // The cgame's renderer registrations and world queries, with values of
    // their forms: in range, empty, too large.
    using Vec3 = CGame::Vec3;
    // The corners of a 32 x 32 square in the plane z = 0, shared by the two seeds below.
    const std::vector<Vec3> square = {{-16, -16, 0}, {-16, 16, 0}, {16, 16, 0}, {16, -16, 0}};
    Save(t, "cgame_register_and_query",
         Calls({Call<CGame::RegisterModelMsg>(std::string("models/box.md3")),
                Call<CGame::RegisterSkinMsg>(std::string("models/box_default.skin")),
                Call<CGame::RegisterShaderMsg>(std::string("textures/wall"), 1),
                Call<CGame::RegisterAnimationMsg>(std::string("models/walk.md5anim")),
                Call<CGame::InPVSMsg>(Vec3{0, 0, 0}, Vec3{64, 0, 0}),
                Call<CGame::InPVVSMsg>(Vec3{0, 0, 0}, Vec3{-64, 32, 8}),
                Call<CGame::GetEntityTokenMsg>(64),
                Call<CGame::MarkFragmentsMsg>(square, Vec3{0, 0, -64}, 32, 4)}));
    // Empty, overlong, negative, zero and huge values, such as a name of 300 characters and sizes
    // of 1 << 30 and 1 << 20. An ordinary registration closes the list, so that a call also
    // follows the refused ones.
    Save(t, "cgame_register_and_query_edges",
         Calls({Call<CGame::RegisterModelMsg>(std::string("")),
                Call<CGame::RegisterModelMsg>(std::string(300, 'm')),
                Call<CGame::RegisterShaderMsg>(std::string("textures/wall"), -1),
                Call<CGame::GetEntityTokenMsg>(0), Call<CGame::GetEntityTokenMsg>(1 << 30),
                Call<CGame::MarkFragmentsMsg>(std::vector<Vec3>{}, Vec3{0, 0, 0}, 0, 0),
                Call<CGame::MarkFragmentsMsg>(square, Vec3{0, 0, -64}, 1 << 20, 4),
                Call<CGame::RegisterModelMsg>(std::string("models/after_a_drop.md3"))}));
    // The cgame's own calls with no values: each minor reads what it needs.
    for (int minor = 0; minor < 96; minor += 8) {
        std::vector<uint8_t> calls;
        // Eight minors to a seed: the outer loop makes 12 files, cgame_minors_0 to
        // cgame_minors_88, which cover minors 0 to 95.
        for (int m = minor; m < minor + 8; m++) {
            // Major 0, minor m, length 8, then the 32-bit numbers 1 and 2 with the low byte first.
            // The same eight bytes go to each minor, whatever types it reads from them.
            std::vector<uint8_t> c{0, static_cast<uint8_t>(m), 8, 0, 1, 0, 0, 0, 2, 0, 0, 0};
            calls.insert(calls.end(), c.begin(), c.end());
        }
        Save(t, "cgame_minors_" + std::to_string(minor), calls);
    }
}

// Builds a seed of several parts: the selector, then the parts with "@@" between them. An empty
// part keeps its place, so {font, "", text} gives the font, "@@@@" and the text. A part that holds
// "@@" itself would be cut in two by the reader, which is why the binary parts are searched for it
// below.
std::vector<uint8_t> Bytes(uint8_t selector, const std::vector<std::string>& files) {
    std::vector<uint8_t> out{selector};
    for (size_t i = 0; i < files.size(); i++) {
        if (i) out.insert(out.end(), {'@', '@'});
        out.insert(out.end(), files[i].begin(), files[i].end());
    }
    return out;
}

// The float's bytes as they lie in memory, so the order is that of the machine that runs this.
std::string Float32(float v) {
    std::string out(4, '\0');
    std::memcpy(&out[0], &v, 4);
    return out;
}

// An uncompressed size x size true-colour TGA of one colour.
std::string Tga(uint8_t shade, int size = 2) {
    // An 18-byte header: type 2 is uncompressed true colour, bytes 12 and 14 are the low bytes of
    // width and height, 24 is the bits per pixel and 0x20 puts the first row at the top. The high
    // size bytes stay zero, so size may be at most 255.
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = static_cast<char>(size);
    out[14] = static_cast<char>(size);
    out[16] = 24;
    out[17] = 0x20;
    // TGA stores blue, green, red, so shade is the blue of each pixel. A 2 x 2 image takes 18 + 12
    // = 30 bytes.
    for (int i = 0; i < size * size; i++) out += std::string{static_cast<char>(shade), 0x40, static_cast<char>(0x80)};
    return out;
}

// Big-endian fields of the TrueType tables.
void Be16(std::string& out, int v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}
void Be32(std::string& out, uint32_t v) {
    Be16(out, static_cast<int>(v >> 16));
    Be16(out, static_cast<int>(v & 0xffff));
}

// A glyph of one closed contour of on-curve points.
std::string Contour(const std::vector<std::pair<int, int>>& points) {
    std::string g;
    // Start values outside the coordinates in use, so that the first point replaces all four.
    int xMin = 10000, yMin = 10000, xMax = -10000, yMax = -10000;
    for (const auto& p : points) {
        xMin = std::min(xMin, p.first), xMax = std::max(xMax, p.first);
        yMin = std::min(yMin, p.second), yMax = std::max(yMax, p.second);
    }
    // A simple glyph: the contour count, the bounding box, the index of the contour's last point,
    // the instruction length, the flags and then the coordinates. The order is fixed by the
    // format.
    Be16(g, 1);
    for (int v : {xMin, yMin, xMax, yMax}) Be16(g, v);
    Be16(g, static_cast<int>(points.size()) - 1);
    Be16(g, 0); // no instructions
    // Flag 1 marks a point on the curve. With the other bits clear, each x and y is a 16-bit
    // difference, which is what the loops below write.
    g.append(points.size(), '\x01');
    int last = 0;
    // Coordinates are stored as steps from the point before, the first from 0. The square's x
    // values 100, 100, 600, 600 become 100, 0, 500, 0, so last may change only after the write.
    for (const auto& p : points) Be16(g, p.first - last), last = p.first;
    last = 0;
    for (const auto& p : points) Be16(g, p.second - last), last = p.second;
    // An even length is needed because loca holds offsets divided by two. The triangle's 29 bytes
    // become 30.
    if (g.size() % 2) g += '\0';
    return g;
}

// The smallest TrueType font FreeType takes: .notdef, a square for 'A' and
// a triangle for U+00E9 and U+20AC.
std::string TrueTypeFont() {
    // The place in this list is the glyph's id, which the character map, hmtx and maxp below all
    // rely on. A new glyph needs a change in each of them.
    std::vector<std::string> glyphs = {"", Contour({{100, 0}, {100, 700}, {600, 700}, {600, 0}}),
                                       Contour({{50, 0}, {300, 650}, {550, 0}})};
    std::string glyf, loca;
    for (const std::string& g : glyphs) {
        // One offset a glyph and one for the end, each halved: 0, 0, 17, 32 here. Two equal
        // offsets mean an empty glyph, which is how .notdef has no outline.
        Be16(loca, static_cast<int>(glyf.size() / 2));
        glyf += g;
    }
    Be16(loca, static_cast<int>(glyf.size() / 2));
    std::string head;
    Be32(head, 0x00010000);
    Be32(head, 0x00010000);
    Be32(head, 0);
    Be32(head, 0x5F0F3CF5);
    Be16(head, 0x000B);
    Be16(head, 1000);
    head.append(16, '\0');
    // The bounds over all glyphs come first. The zero before the last selects the short form of
    // loca, with halved offsets.
    for (int v : {0, 0, 600, 700, 0, 8, 2, 0, 0}) Be16(head, v);
    std::string hhea;
    Be32(hhea, 0x00010000);
    // The closing 3 is the number of advance and bearing pairs in hmtx and must agree with it.
    for (int v : {800, -200, 0, 700, 0, 0, 600, 1, 0, 0, 0, 0, 0, 0, 0, 3}) Be16(hhea, v);
    std::string maxp;
    Be32(maxp, 0x00010000);
    // Three glyphs of at most four points and one contour, which has to match the glyph list
    // above.
    for (int v : {3, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) Be16(maxp, v);
    std::string hmtx;
    // Pairs of advance and left bearing in glyph order. The bearings 100 and 50 are the smallest x
    // of the square and the triangle.
    for (int v : {500, 0, 700, 100, 600, 50}) Be16(hmtx, v);
    // Format 4: one segment per character, then the closing one.
    const std::vector<std::pair<int, int>> map = {{0x41, 1}, {0xE9, 2}, {0x20AC, 2}, {0xFFFF, 0}};
    std::string sub;
    int segments = static_cast<int>(map.size());
    // The second value is the subtable's length: 16 fixed bytes and four 16-bit arrays, so 48
    // bytes for four segments.
    for (int v : {4, 16 + 8 * segments, 0, 2 * segments, 4, 1, 2 * segments - 4}) Be16(sub, v);
    for (const auto& m : map) Be16(sub, m.first);
    Be16(sub, 0);
    for (const auto& m : map) Be16(sub, m.first);
    // The reader adds this difference to the character code modulo 65536. For 'A', 1 - 0x41 is
    // stored as 0xFFC0, and 0x41 + 0xFFC0 gives glyph 1.
    for (const auto& m : map) Be16(sub, m.first == 0xFFFF ? 1 : (m.second - m.first) & 0xffff);
    // A range offset of zero means that the difference alone gives the glyph, so no glyph array
    // follows.
    for (size_t i = 0; i < map.size(); i++) Be16(sub, 0);
    std::string cmap;
    // One subtable, for platform 3 and encoding 1, the Windows Unicode map. It starts at 12, after
    // the 4-byte header and this one 8-byte record.
    for (int v : {0, 1, 3, 1}) Be16(cmap, v);
    Be32(cmap, 12);
    cmap += sub;
    std::string name;
    for (int v : {0, 0, 6}) Be16(name, v);
    std::string post;
    // Version 3 of this table carries no glyph names, so the header is all of it.
    Be32(post, 0x00030000);
    post.append(28, '\0');

    // The directory has to be sorted by tag, as readers may search it by halves.
    const std::vector<std::pair<const char*, std::string*>> tables = {
        {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
        {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    std::string font;
    Be32(font, 0x00010000);
    // The search fields for nine tables: 128 is 16 times 8, the largest power of two not above
    // nine, 3 is its exponent and 16 * 9 - 128 = 16 is the rest. The 128 and the 3 hold for 8 to
    // 15 tables only.
    for (int v : {static_cast<int>(tables.size()), 128, 3, 16 * static_cast<int>(tables.size()) - 128}) Be16(font, v);
    std::string body;
    // Table data starts after the 12-byte header and the 16-byte entries, at 156 for nine tables.
    // The entries go to font and the data to body, and the two are joined at the end.
    size_t offset = 12 + 16 * tables.size();
    for (const auto& t : tables) {
        // A copy padded to four bytes, for the checksum and to keep the next table aligned. The
        // directory gets the length without the padding.
        std::string data = *t.second;
        while (data.size() % 4) data += '\0';
        uint32_t sum = 0;
        for (size_t i = 0; i < data.size(); i += 4)
            sum += static_cast<uint32_t>(static_cast<uint8_t>(data[i]) << 24 | static_cast<uint8_t>(data[i + 1]) << 16 |
                                         static_cast<uint8_t>(data[i + 2]) << 8 | static_cast<uint8_t>(data[i + 3]));
        font += t.first;
        Be32(font, sum);
        // Taken before data is appended, while body.size() is still where this table begins.
        Be32(font, static_cast<uint32_t>(offset + body.size()));
        Be32(font, static_cast<uint32_t>(t.second->size()));
        body += data;
    }
    return font + body;
}

void RendererFileSeeds() {
    const std::string t = "renderer_files";
    std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
    // Four pixels of three floats, 48 bytes, running from 0 to 440. The short seed below loses the
    // last five, so its final pixel is incomplete.
    for (int i = 0; i < 12; i++) hdr += Float32(i * 40.0f);
    Save(t, "hdr_lightmap", Bytes(0, {hdr}));
    Save(t, "hdr_lightmap_short", Bytes(0, {hdr.substr(0, hdr.size() - 5)}));
    binaryCacheKey_t key{0x1234, 0x99, {3, 5, 7}};
    const char binary[] = "program binary bytes";
    // sizeof counts the closing zero too, so 21 bytes go in.
    std::string cache = GLSL_EncodeBinaryCache(key, 0x8e21, binary, sizeof(binary));
    Save(t, "binary_cache", Bytes(1, {cache}));
    Save(t, "binary_cache_truncated", Bytes(1, {cache.substr(0, cache.size() - 4)}));
    // 256 records of 80 bytes take 20480; the 68 bytes after them start with a float. Only the
    // printable characters 32 to 126 are filled in.
    std::string glyphs(20548, '\0');
    for (int g = 32; g < 127; g++) {
        glyphs[g * 80] = 12;          // rows
        glyphs[g * 80 + 16] = 7;      // advance
        std::memcpy(&glyphs[g * 80 + 28], Float32(0.25f).data(), 4);
        // Twelve characters without their zero; the zero-filled string supplies it.
        std::memcpy(&glyphs[g * 80 + 48], "fonts/page_0", 12);
    }
    std::memcpy(&glyphs[20480], Float32(1.0f).data(), 4);
    Save(t, "legacy_glyphs", Bytes(2, {glyphs}));
    TestSupport::Md3File md3;
    md3.surfaces.push_back(TestSupport::Md3Surface{});
    std::string model = md3.Bytes();
    Save(t, "md3_with_levels", Bytes(3, {model, model, model}));
    Save(t, "md3_alone", Bytes(3, {model}));
    // Only the first four bytes change, so the rest is still a well-formed model.
    Save(t, "model_unknown_magic", Bytes(3, {"XXXX" + model.substr(4)}));
    // A quad over two frames with texture coordinates and normals: what the
    // static buffers interleave.
    TestSupport::Md3File quad;
    quad.numFrames = 2;
    quad.frameBounds = {{{{-8, -8, 0}, {8, 8, 0}}}, {{{-8, -8, 0}, {8, 8, 4}}}};
    TestSupport::Md3Surface face;
    // Vertices are counted per frame: positions and normals hold 4 x 2 = 8 entries, frame after
    // frame, while the texture coordinates and the triangles serve both frames. The second frame
    // lifts the quad to z = 4, as its bounds above say.
    face.numVerts = 4;
    face.positions = {{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}, {-8, -8, 4}, {8, -8, 4}, {8, 8, 4}, {-8, 8, 4}};
    face.normals = std::vector<uint16_t>(8, 0x0040);
    face.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    face.triangles = {0, 1, 2, 0, 2, 3};
    quad.surfaces = {face, face};
    quad.surfaces[1].name = "second";
    Save(t, "md3_two_frames", Bytes(3, {quad.Bytes(), model}));
    // One line of each form: a plain pair, a tag with nothing after the comma, a quoted name and a
    // comment.
    Save(t, "skin", Bytes(4, {"body,models/test/skin\ntag_head,\nhead,\"models/test/head\"\n// comment\n"}));
    std::vector<std::string> faces;
    // Shades 0, 40, 80 and on to 200, so that a face put in the wrong place can be told apart.
    for (int i = 0; i < 6; i++) faces.push_back(Tga(static_cast<uint8_t>(40 * i)));
    Save(t, "cube_faces", Bytes(5, faces));
    // The conventions that flip and turn faces: Quake, then Doom 3 with a
    // face of another size.
    Save(t, "cube_faces_quake", Bytes(5 | 1 << 3, faces));
    std::vector<std::string> doom = faces;
    // A 4 x 4 face among 2 x 2 ones. The copy above keeps this change out of the broken-face seed.
    doom[4] = Tga(200, 4);
    Save(t, "cube_faces_doom3", Bytes(5 | 3 << 3, doom));
    // Keeps the header and two of the twelve pixel bytes. It comes last because it changes the
    // list the earlier seeds use.
    faces[3] = Tga(0).substr(0, 20);
    Save(t, "cube_face_broken", Bytes(5, faces));
    // Fonts: selector 6 with the size in the bits above it.
    std::string font = TrueTypeFont();
    if (font.find("@@") != std::string::npos) std::fprintf(stderr, "the font holds the part separator\n");
    // The selector is 6 + 14 * 8 = 118, so sizes up to 31 fit in the byte. The parts are the font,
    // a fallback font, here empty, and the text. The text has characters of one, two and three
    // bytes, and its '?' has no entry in the font's map.
    Save(t, "truetype", Bytes(6 | 14 << 3, {font, "", "A\xc3\xa9\xe2\x82\xac?"}));
    // The text holds a four-byte character neither font has, then an encoded surrogate and a
    // sequence cut before its last byte. The literal is split in two because the A would otherwise
    // be read as part of the hex escape.
    Save(t, "truetype_fallback", Bytes(6 | 20 << 3, {font, font, "\xf0\x9f\x98\x80" "A\xed\xa0\x80\xe2\x82"}));
    Save(t, "truetype_cut", Bytes(6 | 9 << 3, {font.substr(0, font.size() / 2), "", "A"}));
}

void Put32(std::vector<uint8_t>& out, int32_t v) {
    // Low byte first whatever the machine. Going through uint32_t makes the shifts well defined
    // for negative values: -1 becomes four bytes of 0xff.
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// A demo as recording writes it: the game state, one more message, the end.
void DemoSeeds() {
    Demo::GameState state;
    state.configstrings = {"\\mapname\\plaza\\sv_hostname\\demo", "\\sv_paks\\"};
    state.clientNum = 2;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    Demo::WriteGameState(&msg, state);
    std::vector<uint8_t> demo;
    // Each message in the file is its sequence number, its length and that many bytes.
    Put32(demo, 1);
    Put32(demo, msg.length);
    demo.insert(demo.end(), buffer.begin(), buffer.begin() + msg.length);
    // Starts the message over in the same buffer. The first one has already been copied into demo.
    MSG_Init(&msg, buffer.data());
    MSG_WriteLong(&msg, 0);
    MSG_WriteByte(&msg, 5); // a server command
    MSG_WriteLong(&msg, 1);
    MSG_WriteString(&msg, "print \"hello\"");
    MSG_WriteByte(&msg, 8); // the end
    Put32(demo, 2);
    Put32(demo, msg.length);
    demo.insert(demo.end(), buffer.begin(), buffer.begin() + msg.length);
    // A sequence and a length of -1 stand where the next message would begin and mark the end.
    Put32(demo, -1);
    Put32(demo, -1);
    Save("demo_playback", "game_state_then_command", demo);
}

// Remote-console exchanges for server_connectionless: byte 0 is the sender
// (1 a LAN address, 2 a remote one) with the security level in bits 3 and
// 4, then packets cut at 0x00. The server's password there is "secret", and
// its first challenge "0001020304050607".
void RconSeeds() {
    const std::string t = "server_connectionless";
    auto packets = [](uint8_t selector, const std::vector<std::string>& texts) {
        std::vector<uint8_t> out{selector};
        for (size_t i = 0; i < texts.size(); i++) {
            if (i) out.push_back(0);
            // The text goes in without a terminator, since a zero byte is what separates packets.
            // A text must therefore hold none itself.
            out.insert(out.end(), texts[i].begin(), texts[i].end());
        }
        return out;
    };
    auto srcon = [](const char* method, const std::string& plain, const char* password) {
        std::string payload;
        if (!Rcon::EncryptPayload(plain, password, payload)) std::fprintf(stderr, "encryption failed\n");
        return Rcon::SrconText(method, payload);
    };
    Save(t, "rcon_info", packets(1, {"rconinfo"}));
    Save(t, "rcon_plain", packets(2, {"rcon secret echo plain text"}));
    // Wrong and right passwords in turn, so that right ones come straight after a failed one.
    Save(t, "rcon_gate",
         packets(2, {"rcon wrong echo 1", "rcon secret echo 2", "rcon secret echo 3", "rcon wrong echo 4"}));
    Save(t, "srcon_encrypted", packets(2 | 1 << 3, {srcon("PLAIN", "echo encrypted", "secret")}));
    // Encrypted with another password than the server's, so the packet is well formed but its
    // payload does not fit.
    Save(t, "srcon_wrong_password", packets(2 | 1 << 3, {srcon("PLAIN", "echo encrypted", "not it")}));
    // The challenge must be asked for first, and the encrypted text has to open with the value the
    // server then hands out. It is written out here, so the seed works only while that first value
    // stays the same.
    Save(t, "srcon_challenge",
         packets(2 | 2 << 3, {"getchallenge", srcon("CHALLENGE", "0001020304050607 echo challenged", "secret")}));
    Save(t, "srcon_weak", packets(2 | 2 << 3, {"rconinfo", srcon("PLAIN", "echo weak", "secret")}));
}

// HTTP downloads that finish, for http_download: byte 0 the status (0:
// 200) with bit 3 for a checksum announced from the body and bit 4 for a
// legacy package, byte 1 0xff (the whole body sent), byte 2 0xfe (the
// body's own size announced); then the marker, "@@", the body.
void HttpDownloadSeeds() {
    const std::string t = "http_download";
    std::string zip = TestSupport::ZipBytes(
        {TestSupport::ZipFile("DEPS", ""), TestSupport::ZipFile("maps/a.bsp", "map"), TestSupport::ZipDir("scripts/")});
    if (zip.find("@@") != std::string::npos) std::fprintf(stderr, "the package holds the part separator\n");
    // The checksum and legacy choices sit in the selector; the two bytes after it are the same in
    // each seed, so these downloads differ only in selector and body.
    auto download = [](uint8_t selector, const std::string& body) {
        std::string text = std::string(CL_PAKSERVER_MARKER) + "@@" + body;
        std::vector<uint8_t> out{selector, 0xff, 0xfe};
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    // 8 sets bit 3, so the announced checksum is that of the body. The last seed sends the same
    // package with that bit clear.
    Save(t, "finished_package", download(8, zip));
    Save(t, "finished_legacy_package", download(16, "legacy package bytes"));
    Save(t, "package_with_another_checksum", download(0, zip));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 1;
    }
    root = argv[1];
    // Has to come before the client message and demo seeds, whose writers use the Huffman tables.
    // The seed functions do not depend on one another, so their order is free.
    MSG_InitHuffman();
    ServerClientMessageSeeds();
    ModuleCallSeeds();
    RendererFileSeeds();
    DemoSeeds();
    RconSeeds();
    HttpDownloadSeeds();
    return 0;
}
