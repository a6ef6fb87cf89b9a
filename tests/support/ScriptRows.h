// Tables of script-mode calls for the tests of our game modules' service
// calls: each row is a script, the answers it prints or the drop that
// refuses it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Drops.h"

namespace TestSupport {

struct ScriptRow {
    const char* script;
    // The printed answers, one per call, or the drop's message.
    std::vector<std::string> answers;
    const char* drop = nullptr;
};

// For each row: prepare() (stops the table on a failure), run(script), the
// comparison, then finish(dropped).
inline void CheckScriptRows(const std::vector<ScriptRow>& rows, const std::function<void()>& prepare,
                            const std::function<std::vector<std::string>(const char*)>& run,
                            const std::function<void(bool dropped)>& finish) {
    for (const ScriptRow& row : rows) {
        SCOPED_TRACE(row.script);
        prepare();
        if (testing::Test::HasFailure()) return;
        std::vector<std::string> out;
        std::string drop = DropMessage([&] { out = run(row.script); });
        if (row.drop) {
            EXPECT_EQ(drop, row.drop);
        } else {
            EXPECT_EQ(drop, "<no drop>");
            EXPECT_EQ(out, row.answers);
        }
        finish(row.drop != nullptr);
    }
}

} // namespace TestSupport
