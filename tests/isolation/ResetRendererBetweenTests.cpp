// Linked into the test executables that draw on the null renderer: it keeps
// its handles until it is shut down, and a test that used it without a
// shutdown would hand later tests handles counted on from its own.
#include <gtest/gtest.h>

#include "fakes/NullRenderer.h"

namespace {

class ResetRendererBetweenTests : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        NullRenderer::Exports().Shutdown(true);
        NullRenderer::ClearCalls();
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ResetRendererBetweenTests);
    return true;
}();

} // namespace
