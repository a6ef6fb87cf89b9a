// Message callbacks of the catalogue code.
#include "engine/core/TranslationReport.h"

namespace Translation {

namespace {
// Holds the three installed callbacks in one shared object, which SetReportCallbacks replaces as a
// set and the report functions call through.
struct Callbacks {
    ReportCallback error, warning, info;
};
Callbacks& Installed() {
    // Built on first use, so reporting works even during static initialisation.
    static Callbacks callbacks;
    return callbacks;
}
} // namespace

void SetReportCallbacks(ReportCallback error, ReportCallback warning, ReportCallback info) {
    Installed() = {std::move(error), std::move(warning), std::move(info)};
}

void ReportError(const std::string& message) {
    // Calling an empty std::function would throw.
    if (Installed().error) Installed().error(message);
}
void ReportWarning(const std::string& message) {
    if (Installed().warning) Installed().warning(message);
}
void ReportInfo(const std::string& message) {
    if (Installed().info) Installed().info(message);
}

} // namespace Translation
