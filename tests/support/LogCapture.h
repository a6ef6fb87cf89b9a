// Collects what the engine logs while it is alive (tests only): a recording
// target in the client-console slot, which the tests' executables leave free.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/core/Log.h"

class LogCapture {
public:
    LogCapture() {
        Recorder& r = GetRecorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.lines.clear();
        r.active = true;
    }
    ~LogCapture() {
        Recorder& r = GetRecorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.active = false;
    }
    // Every event so far, one per line.
    std::string Text() {
        Recorder& r = GetRecorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::string text;
        for (const std::string& line : r.lines) text += line + "\n";
        return text;
    }
    std::vector<std::string> Lines() {
        Recorder& r = GetRecorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.lines;
    }
    bool Has(const std::string& needle) { return Text().find(needle) != std::string::npos; }

private:
    struct Recorder : Log::Target {
        std::mutex mutex;
        std::vector<std::string> lines;
        bool active = false;
        bool Process(const std::vector<Log::Event>& events) override {
            std::lock_guard<std::mutex> lock(mutex);
            if (active)
                for (const Log::Event& e : events) lines.push_back(e.text);
            return true;
        }
    };
    static Recorder& GetRecorder() {
        static Recorder* recorder = [] {
            auto* r = new Recorder;
            Log::RegisterTarget(Log::GRAPHICAL, r);
            return r;
        }();
        return *recorder;
    }
};
