// Shared helpers of the translation tests: a temporary tree of catalogues and
// recorders for the catalogue reports and the translation log.
#pragma once

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "engine/core/Translation.h"
#include "engine/core/TranslationReport.h"

namespace TranslationTest {

// A directory under the system temporary directory, removed with its content.
class TempTree {
public:
    TempTree() {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/transXXXXXX");
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) root_ = buffer.data();
    }
    ~TempTree() {
        if (root_.empty()) return;
        nftw(root_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return root_; }

    // Writes a file, creating the directories on its path.
    void Write(const std::string& path, const std::string& content) const {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            mkdir((root_ + "/" + path.substr(0, slash)).c_str(), 0755);
        std::ofstream(root_ + "/" + path, std::ios::binary) << content;
    }

private:
    std::string root_;
};

// Collects the catalogue reports while alive.
struct ReportRecorder {
    std::vector<std::string> errors, warnings, infos;
    ReportRecorder() {
        Translation::SetReportCallbacks([this](const std::string& m) { errors.push_back(m); },
                                        [this](const std::string& m) { warnings.push_back(m); },
                                        [this](const std::string& m) { infos.push_back(m); });
    }
    ~ReportRecorder() { Translation::SetReportCallbacks(nullptr, nullptr, nullptr); }
};

struct LogLine {
    std::string logger;
    Log::Level level;
    std::string text;
    friend bool operator==(const LogLine& a, const LogLine& b) {
        return a.logger == b.logger && a.level == b.level && a.text == b.text;
    }
    friend std::ostream& operator<<(std::ostream& os, const LogLine& l) {
        return os << l.logger << "/" << static_cast<int>(l.level) << ": " << l.text;
    }
};

// Collects what the translation code logs while alive.
struct LogRecorder {
    std::vector<LogLine> lines;
    LogRecorder() {
        Trans_SetLogObserver([this](const std::string& logger, Log::Level level, const std::string& text) {
            lines.push_back({logger, level, text});
        });
    }
    ~LogRecorder() { Trans_SetLogObserver(nullptr); }
    bool Has(const LogLine& line) const {
        for (const LogLine& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

} // namespace TranslationTest
