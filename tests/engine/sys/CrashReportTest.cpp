// The dump file crash_server writes from a crash report.
#include "engine/sys/CrashReport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

Sys::CrashReport Report(uint32_t frames) {
    Sys::CrashReport report;
    std::memset(&report, 0, sizeof(report));
    report.magic = Sys::CRASH_REPORT_MAGIC;
    report.version = Sys::CRASH_REPORT_VERSION;
    report.signal = 11;
    report.code = 1;
    report.faultAddress = 0x10;
    report.registers[16] = 0x401000; // rip
    report.frameCount = frames;
    for (int i = 0; i < Sys::CRASH_REPORT_FRAMES; i++) report.frames[i] = 0x1000 + i;
    return report;
}

TEST(CrashDumpFile, HeaderRegistersFramesAndMaps) {
    std::string dump = Sys::FormatCrashDump(Report(2), 42, 1234, "00400000-00401000 r-xp game");
    const std::string header = "Korvessa crash dump 1\npid: 42\ntime: 1234\nsignal: 11\ncode: 1\n"
                               "address: 0x0000000000000010\nregisters:\n";
    EXPECT_EQ(dump.substr(0, header.size()), header);
    EXPECT_NE(dump.find("  rip      0x0000000000401000\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("frames: 2\n  #0  0x0000000000001000\n  #1  0x0000000000001001\nmaps:\n"), std::string::npos)
        << dump;
    // The map gets its final line end.
    const std::string lastLine = "maps:\n00400000-00401000 r-xp game\n";
    EXPECT_EQ(dump.substr(dump.size() - lastLine.size()), lastLine);
}

TEST(CrashDumpFile, FrameCountIsBounded) {
    // A count beyond the array, as a damaged report could carry, lists only
    // the frames there are.
    std::string dump = Sys::FormatCrashDump(Report(1000), 1, 0, "");
    EXPECT_NE(dump.find("frames: 64\n"), std::string::npos);
    EXPECT_EQ(dump.find("#64"), std::string::npos);
    EXPECT_NE(dump.find("#63"), std::string::npos);
}

} // namespace
