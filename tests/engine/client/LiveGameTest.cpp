// The program itself playing a local game of our map with both test modules
// (network off, no masters): a demo recorded live and played back, a time
// demo, automatic recording, video of a demo under Xvfb, restarts of the
// video and the sound in the game, console lines at the client's module and
// its sound recorded by OpenAL Soft's wave writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/demos/AviReader.h"
#include "support/ProgramRun.h"
#include "support/SoundWriter.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

namespace {

using TestSupport::ReadWholeFile;

// One run of the program with the settings every test here shares, on the
// tests' Xvfb display. Its programs are built as the frames first draw with
// them: building all of them at each start is no part of these tests (the
// renderer's own tests and the program tests build them). The window is
// mode 3's 640 x 480: the software rasteriser draws the screen-sized window
// of the default mode several times slower, and no test here is about its
// size.
class Game : public TestSupport::ProgramRun {
public:
    Game(const TestSupport::TempDir& dir, const std::string& name)
        : ProgramRun(dir.Join(name + ".log")), dir_(dir) {}

    void Start(const std::vector<std::string>& extra, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> args = {ORVANE_BINARY_DIR "/korvessa", "-homepath", dir_.Join("home"),
                                         "-set", "net_enabled", "0", "-set", "sv_master1", "", "-set", "sv_master2", "",
                                         "-set", "vm.sgame.type", "3", "-set", "vm.cgame.type", "3",
                                         "-set", "cgame.log", "1", "-set", "common.breakpad.enabled", "0",
                                         "-set", "logs.suppression.enabled", "0", "-set", "r_lazyShaders", "2",
                                         "-set", "r_mode", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = {"HOME=" + dir_.Path()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        ASSERT_TRUE(ProgramRun::Start(args, env));
    }
    testing::AssertionResult Wait() { return WaitForExit(); }

private:
    const TestSupport::TempDir& dir_;
};

// The local game on our map; the commands run once the client is in it.
std::vector<std::string> LocalGame(const std::string& whenActive) {
    return {"-set", "activeAction", whenActive, "+devmap", "plaza"};
}


// Our map's package is a directory, which a demo's package list never
// loads: playback gets it as an extra package.
std::vector<std::string> Playback(std::vector<std::string> settings, const std::vector<std::string>& commands) {
    settings.insert(settings.end(), {"-set", "fs_extrapaks", "map-plaza", "+demo_play live"});
    settings.insert(settings.end(), commands.begin(), commands.end());
    return settings;
}

int32_t Le32(const std::string& s, size_t at) {
    return static_cast<int32_t>(ClientTest::U32(s, at));
}

// The records of a demo file: (sequence, length) pairs, the end marker last.
std::vector<std::pair<int32_t, int32_t>> DemoRecords(const std::string& data) {
    std::vector<std::pair<int32_t, int32_t>> records;
    size_t pos = 0;
    while (pos + 8 <= data.size()) {
        int32_t sequence = Le32(data, pos), length = Le32(data, pos + 4);
        records.emplace_back(sequence, length);
        if (length < 0) break;
        pos += 8 + static_cast<size_t>(length);
    }
    return records;
}

class LiveGame : public testing::Test {
protected:
    // A demo "live" of a second or so of the local game, recorded once for
    // all tests; each test gets its own copy.
    void RecordDemo() {
        if (recorded.empty()) {
            TestSupport::TempDir recording;
            Game game(recording, "record");
            game.Start(LocalGame("demo_record live; delay 150f demo_record_stop; delay 200f quit"));
            ASSERT_TRUE(game.Wait()) << game.Log();
            ASSERT_TRUE(game.Has("recording to demos/live.dm_86.")) << game.Log();
            ASSERT_TRUE(game.Has("Stopped demo.")) << game.Log();
            recorded = ReadWholeFile(recording.Join("home/demos/live.dm_86"));
            ASSERT_FALSE(recorded.empty());
        }
        dir.WriteFile("home/demos/live.dm_86", recorded);
    }
    std::string DemoPath(const std::string& name) { return dir.Join("home/demos/" + name); }

    static std::string recorded;
    TestSupport::TempDir dir;
};

std::string LiveGame::recorded;

TEST_F(LiveGame, ADemoOfTheLocalGamePlaysBackToItsCompletion) {
    RecordDemo();
    std::string data = ReadWholeFile(DemoPath("live.dm_86"));
    auto records = DemoRecords(data);
    // The game state, the first full snapshot and the messages after it.
    ASSERT_GT(records.size(), 10u);
    EXPECT_EQ(records.back(), std::make_pair(-1, -1));
    EXPECT_GT(records[0].second, 0);
    for (size_t i = 2; i + 1 < records.size(); i++) EXPECT_EQ(records[i].first, records[i - 1].first + 1) << i;
    size_t total = 0;
    for (const auto& r : records) total += 8 + static_cast<size_t>(std::max(r.second, 0));
    EXPECT_EQ(total, data.size());

    Game play(dir, "play");
    play.Start(Playback({}, {}));
    ASSERT_TRUE(play.WaitFor("Demo completed")) << play.Log();
    play.Stop();
    std::string log = play.Log();
    // The module was initialised for the demo's map and drew its snapshots.
    size_t played = log.find("cgame: init map plaza");
    ASSERT_NE(played, std::string::npos) << log;
    std::regex frame("cgame: frame [0-9]+ drew");
    auto frames = std::distance(std::sregex_iterator(log.begin() + played, log.end(), frame), std::sregex_iterator());
    EXPECT_GT(frames, 20) << log;
    EXPECT_EQ(log.find("Demo file was truncated."), std::string::npos);
}

TEST_F(LiveGame, ATimeDemoPrintsItsLine) {
    RecordDemo();
    Game play(dir, "timedemo");
    play.Start(Playback({}, {"+set demo.timedemo 1"}));
    ASSERT_TRUE(play.WaitFor("Demo completed")) << play.Log();
    play.Stop();
    std::string log = play.Log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("([0-9]+) frames, ([0-9]+\\.[0-9])s: ([0-9]+\\.[0-9]) fps")))
        << log;
    int frames = std::stoi(m[1]);
    double seconds = std::stod(m[2]), fps = std::stod(m[3]);
    // 50 ms of game time a frame over a second or more of recording.
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 2000);
    if (seconds > 0.2) EXPECT_NEAR(fps, frames / seconds, frames / seconds * 0.2 + 0.1);
    EXPECT_NE(log.find("Demo completed"), std::string::npos);
}

TEST_F(LiveGame, AutoRecordingNamesItsDemoByServerMapAndTime) {
    Game game(dir, "auto");
    game.Start({"-set", "cl_autorecord", "1", "-set", "activeAction", "delay 100f quit", "+devmap", "plaza"});
    ASSERT_TRUE(game.Wait()) << game.Log();
    std::vector<std::string> demos = TestSupport::ListDir(dir.Join("home/demos"));
    ASSERT_EQ(demos.size(), 1u) << game.Log();
    EXPECT_TRUE(std::regex_match(demos[0], std::regex("loopback-plaza_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\\.dm_86")))
        << demos[0];
    auto records = DemoRecords(ReadWholeFile(DemoPath(demos[0])));
    ASSERT_GT(records.size(), 3u);
    // The quit ends the recording with its marker.
    EXPECT_EQ(records.back(), std::make_pair(-1, -1));
    EXPECT_TRUE(game.Has("Stopped demo."));
}

// Playing a demo with automatic recording on: the demo's first full
// snapshot must not start a recording, which would take the playback's file.
TEST_F(LiveGame, AutoRecordingLeavesADemoBeingPlayedBackAlone) {
    RecordDemo();
    Game play(dir, "autoplay");
    play.Start(Playback({"-set", "cl_autorecord", "1"}, {}));
    ASSERT_TRUE(play.WaitFor("Demo completed")) << play.Log();
    play.Stop();
    std::string log = play.Log();
    EXPECT_EQ(log.find("recording to"), std::string::npos) << log;
    // Not even tried: the refusal of a typed recording stays unsaid.
    EXPECT_EQ(log.find("Can't record a demo"), std::string::npos) << log;
    EXPECT_EQ(log.find("FS_Read failed"), std::string::npos) << log;
    size_t played = log.find("cgame: init map plaza");
    ASSERT_NE(played, std::string::npos) << log;
    std::regex frame("cgame: frame [0-9]+ drew");
    auto frames = std::distance(std::sregex_iterator(log.begin() + played, log.end(), frame), std::sregex_iterator());
    EXPECT_GT(frames, 20) << log;
    EXPECT_EQ(TestSupport::ListDir(dir.Join("home/demos")), std::vector<std::string>{"live.dm_86"});
    EXPECT_EQ(ReadWholeFile(DemoPath("live.dm_86")), recorded);
}

// The operator restarts the map, then loads the same map again: the client
// module is initialised once for the new map and draws it.
TEST_F(LiveGame, TheSameMapLoadedAfterARestartIsEnteredOnce) {
    Game game(dir, "reload");
    game.Start(LocalGame("delay 20f map_restart; delay 60f devmap plaza; delay 100f status; delay 150f quit"));
    ASSERT_TRUE(game.Wait()) << game.Log();
    std::string log = game.Log();
    EXPECT_EQ(game.Count("cgame: init map plaza"), 2u) << log;
    size_t second = log.rfind("cgame: init map plaza");
    ASSERT_NE(second, std::string::npos);
    std::regex frame("cgame: frame [0-9]+ drew");
    auto frames = std::distance(std::sregex_iterator(log.begin() + second, log.end(), frame), std::sregex_iterator());
    EXPECT_GT(frames, 20) << log;
    // The status row of the client: its ping is a measured one.
    std::smatch row;
    ASSERT_TRUE(std::regex_search(log, row, std::regex("\\n  0 +-?[0-9]+ +([0-9]+|CONNECTED|ZOMBIE) +loopback"))) << log;
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(row[1].str()[0]))) << row[0];
    EXPECT_LT(std::stoi(row[1]), 999) << row[0];
}

// "vid_restart" in the game, and "snd_restart" (which restarts the video
// too while the module runs), start the renderer and the module afresh and
// load the map for them: the client stays in the game and the module draws
// it again. The module's loading screen comes before the map is loaded, while
// the snapshots of the game are still there.
TEST_F(LiveGame, RestartsOfTheVideoAndTheSoundInTheGameKeepTheGame) {
    Game game(dir, "restarts");
    // The action runs at each entry into the game: it clears itself first.
    game.Start(LocalGame("set activeAction \"\"; delay 20f vid_restart; delay 100f snd_restart; delay 180f quit"));
    ASSERT_TRUE(game.Wait()) << game.Log();
    std::string log = game.Log();
    EXPECT_EQ(game.Count("cgame: init map plaza"), 3u) << log;
    EXPECT_EQ(log.find("NULL worldmodel"), std::string::npos) << log;
    // Only the quit ends the server.
    EXPECT_EQ(game.Count("----- Server Shutdown -----"), 1u) << log;
    std::regex frame("cgame: frame [0-9]+ drew");
    size_t from = 0;
    for (int init = 0; init < 3; init++) {
        SCOPED_TRACE(testing::Message() << "after init " << init + 1);
        from = log.find("cgame: init map plaza", from);
        ASSERT_NE(from, std::string::npos);
        size_t to = log.find("cgame: init map plaza", from + 1);
        auto frames = std::distance(
            std::sregex_iterator(log.begin() + from, to == std::string::npos ? log.end() : log.begin() + to, frame),
            std::sregex_iterator());
        EXPECT_GT(frames, 20) << log;
        from++;
    }
}

TEST_F(LiveGame, ConsoleLinesReachTheClientModule) {
    Game game(dir, "console");
    game.Start(LocalGame("echo hello module; echo [skipnotify]not for the module; delay 20f quit"));
    ASSERT_TRUE(game.Wait()) << game.Log();
    EXPECT_TRUE(game.Has("cgame: console line hello module")) << game.Log();
    EXPECT_TRUE(game.Has("not for the module"));
    EXPECT_FALSE(game.Has("cgame: console line [skipnotify]"));
    EXPECT_FALSE(game.Has("cgame: console line not for the module"));
    // Its own lines are not sent back to it as new lines of its own.
    EXPECT_FALSE(game.Has("cgame: console line cgame:"));
}

TEST_F(LiveGame, DemoVideoWritesTheFramesOfThePlayback) {
    RecordDemo();
    Game play(dir, "video");
    play.Start(Playback({"-set", "r_mode", "3", "-set", "r_fullscreen", "0", "-set", "cl_aviFrameRate", "25"},
                        {"+demo_video clip"}));
    // The end of the demo closes the video.
    ASSERT_TRUE(play.WaitFor("frames to videos/clip.avi")) << play.Log();
    play.Stop();
    std::string log = play.Log();
    EXPECT_NE(log.find("Writing demo video to videos/clip.avi"), std::string::npos) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Wrote ([0-9]+):0 frames to videos/clip.avi"))) << log;
    uint32_t frames = static_cast<uint32_t>(std::stoul(m[1]));
    EXPECT_GT(frames, 10u);
    // While it records, every client frame is one video frame of game time:
    // the module's frames are 40 ms apart, however slowly they come.
    size_t from = log.find("Writing demo video to");
    std::regex frameTime("cgame: frame ([0-9]+) drew");
    std::vector<int> times;
    for (auto it = std::sregex_iterator(log.begin() + from, log.end(), frameTime); it != std::sregex_iterator(); ++it)
        times.push_back(std::stoi((*it)[1]));
    ASSERT_GT(times.size(), 10u);
    for (size_t i = 2; i < times.size(); i++) EXPECT_EQ(times[i] - times[i - 1], 40) << i;

    std::string path = dir.Join("home/videos/clip.avi");
    std::string data = ReadWholeFile(path);
    ClientTest::Avi avi = ClientTest::ReadAvi(data);
    ASSERT_TRUE(avi.ok);
    EXPECT_EQ(avi.riffSize, data.size() - 8);
    EXPECT_EQ(avi.avihFrames, frames);
    EXPECT_EQ(avi.strhFrames, frames);
    EXPECT_EQ(avi.frames.size(), frames);
    EXPECT_EQ(avi.index.size(), frames);
    EXPECT_EQ(avi.handler, "MJPG");
    EXPECT_EQ(avi.rate, 25u);
    EXPECT_EQ(avi.period, 40000u);
    uint32_t offset = 4, largest = 0;
    for (size_t i = 0; i < avi.index.size(); i++) {
        EXPECT_EQ(avi.index[i].offset, offset) << i;
        EXPECT_EQ(avi.index[i].size, avi.frames[i].size()) << i;
        // Each frame is a whole JPEG picture.
        ASSERT_GE(avi.frames[i].size(), 4u);
        EXPECT_EQ(avi.frames[i].compare(0, 2, "\xFF\xD8"), 0) << i;
        EXPECT_EQ(avi.frames[i].compare(avi.frames[i].size() - 2, 2, "\xFF\xD9"), 0) << i;
        offset += 8 + avi.index[i].size + (avi.index[i].size & 1);
        largest = std::max(largest, avi.index[i].size);
    }
    EXPECT_EQ(avi.largest, largest);
    EXPECT_EQ(ClientTest::U32(data, 64), 640u);
    EXPECT_EQ(ClientTest::U32(data, 68), 480u);

    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) return;
    std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + path;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    char out[256] = {};
    size_t got = fread(out, 1, sizeof(out) - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(out, got), "mjpeg,640,480," + std::to_string(frames) + "\n");
}

// 16-bit samples of the data chunk of a WAV file (to its end, whatever
// size the header says).
std::vector<int16_t> WavSamples(const std::string& bytes) {
    std::vector<int16_t> samples;
    size_t data = bytes.find("data");
    if (data == std::string::npos) return samples;
    for (size_t i = data + 8; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return samples;
}

TEST_F(LiveGame, TheSoundOfTheGameIsWhatTheWaveWriterRecords) {
    // The client module plays "sound/enter.wav" as the game starts: a chirp
    // that matches itself at one offset only.
    constexpr int RATE = 48000, FRAMES = RATE / 4;
    std::vector<int16_t> chirp(FRAMES);
    for (int i = 0; i < FRAMES; i++) {
        double t = double(i) / RATE;
        chirp[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (300 * t + 6000 * t * t)));
    }
    dir.WriteFile("paks/sounds_1.0.dpkdir/sound/enter.wav",
                  TestSupport::WavBytes(1, RATE, 16, TestSupport::PcmBytes(chirp)));
    std::string wave = dir.Join("mix.wav");
    dir.WriteFile("alsoft.conf", "[general]\ndrivers = wave\nchannels = mono\nsample-type = int16\n"
                                 "frequency = 48000\ndither = false\noutput-limiter = false\n[wave]\nfile = " +
                                     wave + "\n");
    Game game(dir, "sound");
    std::vector<std::string> args = {"-pakpath", dir.Join("paks"), "-set", "fs_extrapaks", "sounds"};
    for (const std::string& a : LocalGame("delay 150f quit")) args.push_back(a);
    game.Start(args, {"ALSOFT_CONF=" + dir.Join("alsoft.conf"), "ALSOFT_DRIVERS=wave"});
    ASSERT_TRUE(game.Wait()) << game.Log();
    ASSERT_TRUE(game.Has("cgame: init map plaza")) << game.Log();

    std::vector<int16_t> mix = WavSamples(ReadWholeFile(wave));
    size_t start = 0;
    while (start < mix.size() && std::abs(mix[start]) < 64) start++;
    ASSERT_LT(start + FRAMES, mix.size()) << "no sound in " << mix.size() << " samples\n" << game.Log();
    // The recording holds the chirp once, scaled by the volumes: find where
    // it lines up best, then what is left besides a scaled copy of it.
    auto fit = [&](size_t at, double& gain) {
        double rs = 0, ss = 0;
        for (int i = 0; i < FRAMES; i++) {
            rs += double(mix[at + i]) * chirp[i];
            ss += double(chirp[i]) * chirp[i];
        }
        gain = rs / ss;
        double rest = 0;
        for (int i = 0; i < FRAMES; i++) {
            double d = mix[at + i] - gain * chirp[i];
            rest += d * d;
        }
        return std::sqrt(rest / (gain * gain * ss + 1));
    };
    size_t best = start;
    double bestRest = 1e9, gain = 0;
    for (size_t at = start > 64 ? start - 64 : 0; at <= start + 64 && at + FRAMES <= mix.size(); at++) {
        double g;
        double rest = fit(at, g);
        if (rest < bestRest) {
            bestRest = rest;
            best = at;
            gain = g;
        }
    }
    EXPECT_GT(gain, 0.1);
    EXPECT_LT(gain, 1.5);
    // Within the 16-bit rounding of the mixer: the samples are the sound's.
    EXPECT_LT(bestRest, 0.01) << "at " << best << " gain " << gain;
    // Before and after it: silence.
    for (size_t i = 0; i + 1 < best; i++) ASSERT_LT(std::abs(mix[i]), 64) << i;
    for (size_t i = best + FRAMES + 16; i < mix.size(); i++) ASSERT_LT(std::abs(mix[i]), 64) << i;
}

} // namespace
