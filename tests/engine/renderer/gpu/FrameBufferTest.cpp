// Off-screen frame buffers: the set made at start-up, creation limits,
// completeness checks, cached binds and "fbolist".
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/GLCallCounter.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "support/CommandOutput.h"

namespace {

// The query reads whatever is bound to GL_FRAMEBUFFER, so this binds the buffer first and leaves
// none bound afterwards: a caller's own binding is lost. Despite the name it serves other
// attachment points too, such as GL_DEPTH_ATTACHMENT in the last test. The result is the GL name
// of the attached object, comparable with an image's texnum.
GLuint ColorAttachment(FBO_t* fbo, GLenum attachment = GL_COLOR_ATTACHMENT0) {
    R_BindFBO(fbo);
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    R_BindNullFBO();
    return static_cast<GLuint>(name);
}

// Asks GL itself rather than the renderer's cached glstate, so tests can hold the two against each
// other. The start value -1 is no framebuffer name, so a query that writes nothing cannot pass for
// the default framebuffer 0.
GLint BoundFramebuffer() {
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return bound;
}

// Names come in slot order, so comparing whole lists checks the order of creation as well as the
// set.
std::vector<std::string> FBONames() {
    std::vector<std::string> names;
    for (int i = 0; i < trFbos.numFBOs; ++i) names.push_back(trFbos.fbos[i]->name);
    return names;
}

// StartCvars hands out the cvars member, so a test picks its settings by changing that list before
// a start. Restart does so in mid-test; the initial list serves the start made by the fixture's
// own SetUp.
class FrameBuffers : public StartedRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return cvars; }
    void Restart(std::vector<std::pair<std::string, std::string>> settings) {
        // The running renderer goes first, then the settings change, then SetUp starts a new one.
        // Pointers taken from trFbos or the image registry before this must be fetched again
        // afterwards.
        re->Shutdown(true);
        cvars = std::move(settings);
        StartedRenderer::SetUp();
    }
    void TearDown() override {
        // Counting ends before the base class tears the renderer down, even when a test has
        // returned early.
        GLCallCounter::Stop();
        StartedRenderer::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> cvars{{"r_dynamicLight", "0"}, {"cg_shadows", "1"}};
};

TEST_F(FrameBuffers, StartUpMakesTheSetItsSettingsAskFor) {
    // The buffers expected under both settings tried here. The optional ones go in after the first
    // two names, which is why the second half splits this list at begin() + 2.
    const std::vector<std::string> always = {"_main[0]",         "_main[1]",         "_portalRender",
                                             "_downScale_quarter", "_downScale_64x64", "_contrastRender",
                                             "_bloomRender0",    "_bloomRender1"};
    EXPECT_EQ(FBONames(), always);
    for (int i = 0; i < trFbos.numFBOs; ++i) {
        SCOPED_TRACE(trFbos.fbos[i]->name);
        EXPECT_EQ(trFbos.fbos[i]->index, i);
        EXPECT_TRUE(R_CheckFBO(trFbos.fbos[i]));
    }
    EXPECT_EQ(trFbos.downScaleFBO_quarter->width, 160);
    EXPECT_EQ(trFbos.downScaleFBO_quarter->height, 120);
    // The cached pointer and GL's own binding must agree that start-up left nothing bound.
    EXPECT_EQ(glstate.currentFBO, nullptr);
    EXPECT_EQ(BoundFramebuffer(), 0);

    Restart({{"r_dynamicLight", "1"}, {"cg_shadows", "3"}});
    // A failed ASSERT inside SetUp returns from SetUp only, so the test has to ask before it reads
    // the new renderer's tables.
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> names = FBONames();
    // Five names here, five shadow maps, five sun shadow maps and the last six of the common list
    // make 21 in all.
    std::vector<std::string> expected = {"_main[0]", "_main[1]", "_depthtile1", "_depthtile2", "_lighttile"};
    for (int i = 0; i < 5; ++i) expected.push_back("_shadowMap" + std::to_string(i));
    for (int i = 0; i < 5; ++i) expected.push_back("_sunShadowMap" + std::to_string(i));
    expected.insert(expected.end(), always.begin() + 2, always.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(trFbos.shadowMapFBO[0]->width, shadowMapSizes[0]);
    EXPECT_NE(trFbos.shadowMapFBO[0]->depthBuffer, 0u);
    EXPECT_EQ(trFbos.shadowMapFBO[0]->depthFormat, static_cast<uint32_t>(GL_DEPTH_COMPONENT24));
}

TEST_F(FrameBuffers, CreationLimitsAreDrops) {
    int maxSize = glConfig2.maxRenderbufferSize;
    // Name length and width are tried on both sides of their limit: 63 characters pass and 64
    // drop, maxSize passes and maxSize + 1 drops. "<no drop>" marks a call that should return
    // normally, and such a call uses up a slot.
    const struct {
        std::string name;
        int width, height;
        std::string drop;
    } cases[] = {
        {std::string(63, 'f'), 8, 8, "<no drop>"},
        {std::string(64, 'f'), 8, 8, "R_CreateFBO: \"" + std::string(64, 'f') + "\" is too long"},
        {"widest", maxSize, 1, "<no drop>"},
        {"too wide", maxSize + 1, 1, Str::Format("R_CreateFBO: bad width %i", maxSize + 1)},
        {"no width", 0, 1, "R_CreateFBO: bad width 0"},
        {"too tall", 1, maxSize + 1, Str::Format("R_CreateFBO: bad height %i", maxSize + 1)},
        {"negative", 1, -4, "R_CreateFBO: bad height -4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestSupport::DropMessage([&] { R_CreateFBO(c.name.c_str(), c.width, c.height); }), c.drop);
    }
    while (trFbos.numFBOs < MAX_FBOS) R_CreateFBO("filler", 4, 4);
    // The loop above has filled the slots left over by start-up and the accepted cases, so this
    // call meets a full table. It must drop and leave the count unchanged.
    EXPECT_EQ(TestSupport::DropMessage([] { R_CreateFBO("one too many", 4, 4); }), "R_CreateFBO: MAX_FBOS hit");
    EXPECT_EQ(trFbos.numFBOs, MAX_FBOS);
}

TEST_F(FrameBuffers, CheckingKeepsTheBindingAndNamesTheFault) {
    FBO_t* empty = R_CreateFBO("empty", 16, 16);
    // A real buffer is bound first: with nothing bound, a check that merely unbinds would look as
    // if it had restored the binding.
    R_BindFBO(trFbos.portalRenderFBO);
    LogCapture log;
    EXPECT_FALSE(R_CheckFBO(empty));
    EXPECT_TRUE(log.Has("R_CheckFBO: (empty) Framebuffer incomplete, missing attachment")) << log.Text();
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(trFbos.portalRenderFBO->frameBuffer));
    EXPECT_TRUE(R_CheckFBO(trFbos.mainFBO[1]));
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(trFbos.portalRenderFBO->frameBuffer));
    EXPECT_EQ(glstate.currentFBO, trFbos.portalRenderFBO);
}

TEST_F(FrameBuffers, AttachmentsCheckTheirTargets) {
    FBO_t* fbo = R_CreateFBO("attach", 16, 16);
    R_BindFBO(fbo);
    LogCapture log;
    R_AttachFBOTexture2D(GL_TEXTURE_3D, 1);
    EXPECT_TRUE(log.Has(Str::Format("R_AttachFBOTexture2D: invalid target %i", GL_TEXTURE_3D))) << log.Text();
    int attachments = glConfig2.maxColorAttachments;
    // With a limit of zero even index 0 is out of range, so both attach functions have to refuse.
    // No ASSERT stands before the line that restores the limit, so it is reached even when an
    // expectation fails.
    glConfig2.maxColorAttachments = 0;
    R_AttachFBOTexture2D(GL_TEXTURE_2D, 1);
    R_AttachFBOTexture3D(1, 0);
    glConfig2.maxColorAttachments = attachments;
    EXPECT_TRUE(log.Has("R_AttachFBOTexture2D: invalid attachment index 0")) << log.Text();
    EXPECT_TRUE(log.Has("R_AttachFBOTexture3D: invalid attachment index 0")) << log.Text();
    EXPECT_FALSE(log.Has("OpenGL error")) << log.Text();

    // A depth buffer made twice is resized, not made again.
    R_CreateFBODepthBuffer(fbo);
    uint32_t depth = fbo->depthBuffer;
    R_CreateFBODepthBuffer(fbo);
    EXPECT_EQ(fbo->depthBuffer, depth);
    // The query relies on the buffer bound at the top of the test. Zero is GL_NONE, so an absent
    // attachment cannot pass for a renderbuffer.
    GLint type = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_RENDERBUFFER);
}

TEST_F(FrameBuffers, BindsAreSentOnlyOnChange) {
    GLCallCounter::Scope counting;
    R_BindFBO(trFbos.mainFBO[0]);
    R_BindFBO(trFbos.mainFBO[0]);
    R_BindFBO(trFbos.mainFBO[1]);
    // The first bind and the change to mainFBO[1] are sent; the repeated bind is answered from the
    // cache.
    EXPECT_EQ(GLCallCounter::Count("glBindFramebuffer"), 2);
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(trFbos.mainFBO[1]->frameBuffer));
    R_BindFBO(nullptr);
    R_BindNullFBO();
    // Both calls ask for no buffer, so only the first adds a bind, the third in all. That one also
    // accounts for the single renderbuffer bind.
    EXPECT_EQ(GLCallCounter::Count("glBindFramebuffer"), 3);
    EXPECT_EQ(GLCallCounter::Count("glBindRenderbuffer"), 1);
    EXPECT_EQ(BoundFramebuffer(), 0);
}

TEST_F(FrameBuffers, ListPrintsEveryFrameBuffer) {
    // Command output: the running command's, all of it, never taken for spam.
    std::vector<std::string> lines = TestSupport::RunCommand("fbolist");
    const std::vector<std::string> expected = {
        "             size       name",
        std::string(58, '-'),
        "     0:  640  480 _main[0]",
        "     1:  640  480 _main[1]",
        "     2:  640  480 _portalRender",
        "     3:  160  120 _downScale_quarter",
        "     4:   64   64 _downScale_64x64",
        "     5:  160  120 _contrastRender",
        "     6:  160  120 _bloomRender0",
        "     7:  160  120 _bloomRender1",
        " 8 FBOs",
    };
    EXPECT_EQ(lines, expected);
}

// The frame buffers draw into the image registry's render targets, which
// follow the shadow settings.
TEST_F(FrameBuffers, TargetsAreTheRegistrysBuiltinImages) {
    const struct {
        FBO_t* fbo;
        GLenum attachment;
        const char* image;
    } attached[] = {
        {trFbos.mainFBO[0], GL_COLOR_ATTACHMENT0, "_currentRender[0]"},
        {trFbos.mainFBO[1], GL_COLOR_ATTACHMENT0, "_currentRender[1]"},
        {trFbos.mainFBO[1], GL_DEPTH_ATTACHMENT, "_currentDepth"},
        {trFbos.portalRenderFBO, GL_COLOR_ATTACHMENT0, "_portalRender"},
        {trFbos.bloomRenderFBO[1], GL_COLOR_ATTACHMENT0, "_bloomRenderFBO1"},
    };
    for (const auto& a : attached) {
        SCOPED_TRACE(a.image);
        image_t* image = R_FindImage(a.image);
        ASSERT_NE(image, nullptr);
        // Both lookups must give the same image object, not just two with the same name.
        EXPECT_EQ(R_FindRenderImage(a.image), image);
        EXPECT_EQ(ColorAttachment(a.fbo, a.attachment), image->texnum);
    }
    EXPECT_EQ(R_FindImage("_shadowMapFBO0"), nullptr);

    std::vector<std::pair<std::string, std::string>> shadows = {
        {"cg_shadows", "4"}, {"r_softShadowsPP", "1"}, {"r_shadowMapLinearFilter", "0"}};
    const char* sizes[] = {"r_shadowMapSizeUltra", "r_shadowMapSizeVeryHigh", "r_shadowMapSizeHigh",
                           "r_shadowMapSizeMedium", "r_shadowMapSizeLow"};
    const int expected[5] = {64, 64, 32, 32, 32};
    // Pairs each size cvar with its entry in expected, so index i means the same size in the
    // settings and in the checks below.
    for (int i = 0; i < 5; i++) shadows.emplace_back(sizes[i], std::to_string(expected[i]));
    shadows.emplace_back("r_shadowMapSizeSunUltra", "512");
    Restart(shadows);
    ASSERT_FALSE(HasFatalFailure());
    // Soft shadows with "cg_shadows" 4 ask for ten two-channel half-float maps
    // of each kind, sized by the five sizes in turn, filtered nearest.
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        for (const char* kind : {"_shadowMapFBO%d", "_shadowClipMapFBO%d"}) {
            image_t* image = R_FindImage(Str::Format(kind, i).c_str());
            ASSERT_NE(image, nullptr);
            // Ten maps share five sizes, so map 7 takes entry 2 and is 32 wide.
            EXPECT_EQ(image->width, expected[i % 5]);
            EXPECT_EQ(image->internalFormat, static_cast<uint32_t>(GL_RG16F));
            EXPECT_EQ(image->filterType, FILTER_NEAREST);
        }
        image_t* sun = R_FindImage(Str::Format("_sunShadowMapFBO%d", i).c_str());
        ASSERT_NE(sun, nullptr);
        // Only the first sun size was set above, so maps 0 and 5 are 512 wide and the others
        // follow sunShadowMapSizes.
        EXPECT_EQ(sun->width, i % 5 == 0 ? 512 : sunShadowMapSizes[i % 5]);
    }
    EXPECT_EQ(R_FindImage("_shadowMapFBO10"), nullptr);
    image_t* cube = R_FindImage("_shadowClipCubeFBO4");
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->type, IMAGE_TARGET_CUBE_MAP);
    EXPECT_EQ(cube->width, 32);
    EXPECT_EQ(trFbos.shadowMapFBO[2]->width, 32);
    EXPECT_EQ(ColorAttachment(trFbos.shadowMapFBO[2]), R_FindImage("_shadowMapFBO2")->texnum);
    EXPECT_TRUE(R_CheckFBO(trFbos.shadowMapFBO[2]));
    // Cvars outlive the renderer, so the names changed here are cleared for the tests that run
    // later.
    for (const auto& setting : shadows) Cvar_SetString(setting.first.c_str(), nullptr);
}

} // namespace
