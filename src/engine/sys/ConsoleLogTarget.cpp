// The terminal's log target and the terminal console's cvar: every log line
// reaches the terminal through the console, whatever its mode.
#include <string>
#include <vector>

#include "engine/core/Cvar.h"
#include "engine/core/Log.h"
#include "engine/sys/Console.h"

namespace Log {

class TTYTarget : public Target {
public:
    TTYTarget() { RegisterTarget(TTY, this); }
    bool Process(const std::vector<Event>& events) override {
        for (const Event& event : events) {
            std::string line = event.text;
            TerminateLine(line);
            CON_Print(line);
        }
        return true;
    }
};

} // namespace Log

namespace {

Log::TTYTarget ttyTarget;

Cvar::Callback<Cvar::Cvar<bool>> com_ansiColor("com_ansiColor", "", 0, true,
                                               [](bool on) { CON_SetAnsiColor(on); });

// A failed terminal write is reported to the client console and the log file
// only: the terminal is what failed.
struct InstallWriteErrorHandler {
    InstallWriteErrorHandler() {
        CON_SetWriteErrorHandler([](const std::string& text) { Log::DispatchToTargets(Log::Event{text}, 5); });
    }
} installWriteErrorHandler;

} // namespace
