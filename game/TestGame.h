// What our two test games share beside the player state: the run of the
// module's connection with the handshake tests' ABI override, and script
// mode (the words of a script line, the lines of a script file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/IPCModule.h"

namespace TestGame {

// Sends the ABI version (abiEnv in the environment overrides it: tests of the
// engine's handshake run the in-process form with another version), then
// serves the engine until the exit message. False on a failure, reported on
// standard error with the module's name.
inline bool RunConnection(IPC::ModuleConnection& conn, const char* name, const char* abiEnv) {
    const char* abi = std::getenv(abiEnv);
    try {
        conn.SendAbiVersion(abi ? std::atoi(abi) : IPC::ABI_VERSION);
        conn.Run();
    } catch (IPC::Error& err) {
        std::fprintf(stderr, "%s: %s\n", name, err.what());
        return false;
    }
    return true;
}

// Splits a script line at blanks; double quotes group.
inline std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') i++;
        if (i >= line.size()) break;
        size_t end;
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            end = line.find(' ', i);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

inline int32_t Arg(const std::vector<std::string>& w, size_t i) { return i < w.size() ? std::atoi(w[i].c_str()) : 0; }
inline std::string Text(const std::vector<std::string>& w, size_t i) { return i < w.size() ? w[i] : std::string(); }

// Calls call with the words of every line of the file that is neither empty
// nor a comment; false when the file cannot be read.
inline bool RunScriptFile(const std::string& path, const std::function<void(const std::vector<std::string>&)>& call) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        call(Words(line));
    }
    return true;
}

} // namespace TestGame
