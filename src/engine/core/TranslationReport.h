// Where the catalogue code (PO reader, dictionaries, managers) sends its messages.
#pragma once

#include <functional>
#include <string>

namespace Translation {

using ReportCallback = std::function<void(const std::string&)>;

// Errors: files that cannot be used, malformed entries. Warnings: texts without a
// translation, dropped entries. Information: what was loaded. A missing callback
// drops its messages. Main thread only, like the managers.
void SetReportCallbacks(ReportCallback error, ReportCallback warning, ReportCallback info);

void ReportError(const std::string& message);
void ReportWarning(const std::string& message);
void ReportInfo(const std::string& message);

} // namespace Translation
