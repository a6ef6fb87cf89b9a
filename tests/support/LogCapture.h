// Collects what the engine logs while it is alive (tests only).
#pragma once

#include <string>
#include <gtest/gtest.h>

class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    // Everything logged so far; ends the capture.
    const std::string& Text() {
        if (!taken_) {
            text_ = testing::internal::GetCapturedStderr();
            taken_ = true;
        }
        return text_;
    }
    bool Has(const std::string& needle) { return Text().find(needle) != std::string::npos; }

private:
    bool taken_ = false;
    std::string text_;
};
