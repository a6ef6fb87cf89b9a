// Fuzzes the log file writer: byte 0 picks the file (a regular one, or one
// that points at /dev/full, where every write fails), whether it is
// overwritten or appended to and whether it flushes each line; the rest is
// logged a line at a time, each line's first byte its level (warnings
// flush the file) or a switch of "logs.logFile.active". Whatever the text
// (escape sequences, control bytes, broken UTF-8), the file holds only
// printable text, tabs, line ends and whole UTF-8 characters outside the C1
// controls; a failing file is reported and logging goes on.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "LogSink.h"
#include "engine/core/Cvar.h"
#include "engine/core/Log.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    TestSupport::TempDir home;
    Fixture() {
        // Only the file's slot writes; the others take their lines and drop them.
        Log::RegisterTarget(Log::GRAPHICAL, FuzzLog::DropTarget());
        Log::RegisterTarget(Log::TTY, FuzzLog::DropTarget());
        if (symlink("/dev/full", home.Join("full.log").c_str()) != 0) std::abort();
    }
};

// The length of the UTF-8 character at i that the file may hold, 0 for none.
size_t AllowedCharacter(const std::string& text, size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) return 1;
    size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
    // C1 controls, written as U+0080 to U+009F.
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return 0;
    return n;
}

void CheckFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    for (size_t i = 0; i < text.size();) {
        size_t n = AllowedCharacter(text, i);
        if (n == 0) std::abort();
        i += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 1) return 0;
    const bool full = data[0] & 1;
    const std::string name = full ? "full.log" : "orvane.log";
    Cvar::SetValue("logs.logFile.filename", name);
    Cvar::SetValue("logs.logFile.overwrite", data[0] & 2 ? "0" : "1");
    Cvar::SetValue("logs.logFile.forceFlush", data[0] & 4 ? "1" : "0");
    Cvar::SetValue("logs.logFile.active", "1");
    // Appending starts from an empty file too, so that each input's check
    // reads its own lines.
    if (!full) std::ofstream(fixture->home.Join(name), std::ios::trunc);
    Log::OpenLogFile(fixture->home.Path());

    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t start = 0;
    for (int lines = 0; lines < 64 && start < rest.size(); lines++) {
        size_t end = std::min(rest.find('\n', start), rest.size());
        std::string line = rest.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const char kind = line[0];
        line.erase(0, 1);
        switch (static_cast<unsigned char>(kind) % 6) {
        case 0: Log::DispatchByLevel(line, Log::Level::NOTICE); break;
        case 1: Log::DispatchByLevel(line, Log::Level::WARNING); break;
        case 2: Log::DispatchByLevel(line, Log::Level::DEBUG); break;
        case 3: Log::DispatchNotice(line); break;
        case 4: Cvar::SetValue("logs.logFile.active", "0"); break;
        default: Cvar::SetValue("logs.logFile.active", "1"); break;
        }
    }
    Log::FlushLogFile();
    if (!full) CheckFile(fixture->home.Join(name));
    // The file stays open for the next input's open to close; what is left
    // of this one's text goes then.
    Cvar::SetValue("logs.logFile.active", "1");
    return 0;
}
