// What the game's crash handler sends to "crash_server" over the report
// channel, and the dump file the server writes from it. Shared by the engine
// and the server program; header only, no engine dependencies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Sys {

constexpr uint32_t CRASH_REPORT_MAGIC = 0x4B435250; // "KCRP"
constexpr uint32_t CRASH_REPORT_VERSION = 1;
// General registers of the x86-64 signal context (NGREG), in its order.
constexpr int CRASH_REPORT_REGISTERS = 23;
constexpr int CRASH_REPORT_FRAMES = 64;
// How long the handler waits for the server to confirm the dump.
constexpr int CRASH_REPORT_ACK_TIMEOUT_MS = 10000;
// The largest memory map the server copies into a dump.
constexpr size_t CRASH_DUMP_MAX_MAPS = 1 << 20;

// One packet, filled inside a signal handler: plain data only.
struct CrashReport {
    uint32_t magic;
    uint32_t version;
    int32_t signal;
    int32_t code;          // si_code
    uint64_t faultAddress; // si_addr
    uint64_t registers[CRASH_REPORT_REGISTERS];
    uint32_t frameCount;
    uint32_t padding;
    uint64_t frames[CRASH_REPORT_FRAMES]; // return addresses, innermost first
};

inline const char* CrashRegisterName(int index) {
    static const char* const names[CRASH_REPORT_REGISTERS] = {
        "r8",  "r9",  "r10", "r11", "r12", "r13",    "r14", "r15", "rdi", "rsi", "rbp",    "rbx",
        "rdx", "rax", "rcx", "rsp", "rip", "eflags", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    return index >= 0 && index < CRASH_REPORT_REGISTERS ? names[index] : "?";
}

// The dump file: a text header, the registers, the return addresses and the
// process's memory map (to place the addresses in its libraries).
inline std::string FormatCrashDump(const CrashReport& report, int pid, long long timeMs, const std::string& maps) {
    std::string out;
    char line[160];
    auto add = [&](int n) {
        if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
    };
    add(std::snprintf(line, sizeof(line), "Korvessa crash dump %u\n", report.version));
    add(std::snprintf(line, sizeof(line), "pid: %d\n", pid));
    add(std::snprintf(line, sizeof(line), "time: %lld\n", timeMs));
    add(std::snprintf(line, sizeof(line), "signal: %d\n", report.signal));
    add(std::snprintf(line, sizeof(line), "code: %d\n", report.code));
    add(std::snprintf(line, sizeof(line), "address: 0x%016llx\n", static_cast<unsigned long long>(report.faultAddress)));
    out += "registers:\n";
    for (int i = 0; i < CRASH_REPORT_REGISTERS; i++)
        add(std::snprintf(line, sizeof(line), "  %-8s 0x%016llx\n", CrashRegisterName(i),
                          static_cast<unsigned long long>(report.registers[i])));
    uint32_t frames = report.frameCount < CRASH_REPORT_FRAMES ? report.frameCount : CRASH_REPORT_FRAMES;
    add(std::snprintf(line, sizeof(line), "frames: %u\n", frames));
    for (uint32_t i = 0; i < frames; i++)
        add(std::snprintf(line, sizeof(line), "  #%-2u 0x%016llx\n", i, static_cast<unsigned long long>(report.frames[i])));
    out += "maps:\n";
    out += maps;
    if (!maps.empty() && maps.back() != '\n') out += '\n';
    return out;
}

} // namespace Sys
