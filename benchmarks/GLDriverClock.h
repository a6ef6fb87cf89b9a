// The time the calling thread spends inside the GL driver (and the window
// system's buffer swap), on the thread's own CPU clock, so a benchmark can
// tell the engine's own CPU time from the driver's. Every GL entry point the
// engine calls is timed: those GLEW reaches through pointers by swapping the
// pointers after the context is made, the GL 1.1 ones (linked straight from
// the GL library) by defining them in the program, in front of the library.
// Include in one file of a program only.
#pragma once

#include <GL/glew.h>
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <ctime>

namespace Bench {

inline double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The whole process's: with Mesa's software GL, the rasteriser's threads too.
inline double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds of this thread's CPU spent inside the driver so far, and the
// driver calls timed.
inline thread_local double driverSeconds = 0;
inline thread_local long driverCalls = 0;

// Counts the thread CPU time from its making to its end into driverSeconds.
struct InDriver {
    double start = ThreadCpuSeconds();
    ~InDriver() {
        driverSeconds += ThreadCpuSeconds() - start;
        driverCalls++;
    }
};

// The clock's own cost per timed call that falls outside the time it counts
// (reading the clock is a system call), so it can be taken off the rest.
inline double UncountedSecondsPerCall() {
    constexpr int CALLS = 20000;
    const double seconds = driverSeconds;
    const long calls = driverCalls;
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < CALLS; i++) InDriver timed;
    const double all = ThreadCpuSeconds() - start, counted = driverSeconds - seconds;
    driverSeconds = seconds;
    driverCalls = calls;
    return std::max(0.0, (all - counted) / CALLS);
}

template <auto* Slot, typename F> struct TimedPointer;
template <auto* Slot, typename R, typename... A> struct TimedPointer<Slot, R(GLAPIENTRY*)(A...)> {
    static inline R(GLAPIENTRY* real)(A...) = nullptr;
    static R GLAPIENTRY Call(A... a) {
        InDriver timed;
        return real(a...);
    }
    static void Install() {
        if (!*Slot || *Slot == &Call) return;
        real = *Slot;
        *Slot = &Call;
    }
};

template <typename F> F NextSymbol(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

// The GLEW entry points the engine calls.
#define ORVANE_GLEW_TIMED(X) \
    X(ActiveTexture) X(AttachShader) X(BeginQuery) X(BindAttribLocation) X(BindBuffer) X(BindBufferBase) \
    X(BindFramebuffer) X(BindRenderbuffer) X(BindVertexArray) X(BlitFramebuffer) X(BufferData) X(BufferStorage) \
    X(BufferSubData) X(CheckFramebufferStatus) X(ClientWaitSync) X(CompileShader) X(CompressedTexImage2D) \
    X(CreateProgram) X(CreateShader) X(DebugMessageCallbackARB) X(DebugMessageInsertARB) X(DeleteBuffers) \
    X(DeleteFramebuffers) X(DeleteProgram) X(DeleteQueries) X(DeleteRenderbuffers) X(DeleteShader) X(DeleteSync) \
    X(DeleteVertexArrays) X(DisableVertexAttribArray) X(DrawRangeElements) X(EnableVertexAttribArray) \
    X(EndQuery) X(FenceSync) X(FlushMappedBufferRange) X(FramebufferRenderbuffer) X(FramebufferTexture2D) \
    X(FramebufferTexture3D) X(GenBuffers) X(GenFramebuffers) X(GenQueries) X(GenRenderbuffers) \
    X(GenVertexArrays) X(GenerateMipmap) X(GetCompressedTexImage) X(GetProgramBinary) X(GetProgramInfoLog) \
    X(GetProgramiv) X(GetQueryObjectuiv) X(GetQueryiv) X(GetShaderInfoLog) X(GetShaderSource) X(GetShaderiv) \
    X(GetStringi) X(GetUniformBlockIndex) X(GetUniformLocation) X(IsProgram) X(IsShader) X(LinkProgram) \
    X(MapBuffer) X(MapBufferRange) X(MultiDrawElements) X(ProgramBinary) X(ProgramParameteri) \
    X(RenderbufferStorage) X(ShaderSource) X(TexImage3D) X(TexSubImage3D) X(Uniform1f) X(Uniform1i) X(Uniform2f) \
    X(Uniform3f) X(Uniform4f) X(Uniform4fv) X(UniformMatrix4fv) X(UnmapBuffer) X(UseProgram) X(VertexAttrib4f) \
    X(VertexAttrib4fv) X(VertexAttribPointer)

// After the context is made and GLEW has filled its pointers.
inline void TimeDriverCalls() {
#define X(name) TimedPointer<&__glew##name, decltype(__glew##name)>::Install();
    ORVANE_GLEW_TIMED(X)
#undef X
}

} // namespace Bench

// The GL 1.1 entry points the engine calls, and the buffer swap.
#define CORE(ret, name, params, args) \
    extern "C" ret GLAPIENTRY name params { \
        static auto real = Bench::NextSymbol<ret(GLAPIENTRY*) params>(#name); \
        Bench::InDriver timed; \
        return real args; \
    }
CORE(void, glBindTexture, (GLenum a, GLuint b), (a, b))
CORE(void, glBlendFunc, (GLenum a, GLenum b), (a, b))
CORE(void, glClear, (GLbitfield a), (a))
CORE(void, glClearColor, (GLclampf a, GLclampf b, GLclampf c, GLclampf d), (a, b, c, d))
CORE(void, glClearDepth, (GLclampd a), (a))
CORE(void, glClearStencil, (GLint a), (a))
CORE(void, glColorMask, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d))
CORE(void, glCopyTexSubImage2D, (GLenum a, GLint b, GLint c, GLint d, GLint e, GLint f, GLsizei g, GLsizei h),
     (a, b, c, d, e, f, g, h))
CORE(void, glCullFace, (GLenum a), (a))
CORE(void, glDeleteTextures, (GLsizei a, const GLuint* b), (a, b))
CORE(void, glDepthFunc, (GLenum a), (a))
CORE(void, glDepthMask, (GLboolean a), (a))
CORE(void, glDepthRange, (GLclampd a, GLclampd b), (a, b))
CORE(void, glDisable, (GLenum a), (a))
CORE(void, glDrawArrays, (GLenum a, GLint b, GLsizei c), (a, b, c))
CORE(void, glDrawBuffer, (GLenum a), (a))
CORE(void, glDrawElements, (GLenum a, GLsizei b, GLenum c, const void* d), (a, b, c, d))
CORE(void, glEnable, (GLenum a), (a))
CORE(void, glFinish, (), ())
CORE(void, glFrontFace, (GLenum a), (a))
CORE(void, glGenTextures, (GLsizei a, GLuint* b), (a, b))
CORE(GLenum, glGetError, (), ())
CORE(void, glGetFloatv, (GLenum a, GLfloat* b), (a, b))
CORE(void, glGetIntegerv, (GLenum a, GLint* b), (a, b))
CORE(const GLubyte *, glGetString, (GLenum a), (a))
CORE(void, glGetTexImage, (GLenum a, GLint b, GLenum c, GLenum d, void* e), (a, b, c, d, e))
CORE(void, glGetTexLevelParameteriv, (GLenum a, GLint b, GLenum c, GLint* d), (a, b, c, d))
CORE(void, glGetTexParameteriv, (GLenum a, GLenum b, GLint* c), (a, b, c))
CORE(void, glLineWidth, (GLfloat a), (a))
CORE(void, glPixelStorei, (GLenum a, GLint b), (a, b))
CORE(void, glPointSize, (GLfloat a), (a))
CORE(void, glPolygonMode, (GLenum a, GLenum b), (a, b))
CORE(void, glPolygonOffset, (GLfloat a, GLfloat b), (a, b))
CORE(void, glReadBuffer, (GLenum a), (a))
CORE(void, glReadPixels, (GLint a, GLint b, GLsizei c, GLsizei d, GLenum e, GLenum f, void* g), (a, b, c, d, e, f, g))
CORE(void, glScissor, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))
CORE(void, glStencilFunc, (GLenum a, GLint b, GLuint c), (a, b, c))
CORE(void, glStencilMask, (GLuint a), (a))
CORE(void, glStencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c))
CORE(void, glTexImage2D, (GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void* i),
     (a, b, c, d, e, f, g, h, i))
CORE(void, glTexParameterf, (GLenum a, GLenum b, GLfloat c), (a, b, c))
CORE(void, glTexParameterfv, (GLenum a, GLenum b, const GLfloat* c), (a, b, c))
CORE(void, glTexParameteri, (GLenum a, GLenum b, GLint c), (a, b, c))
CORE(void, glTexSubImage2D, (GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h,
                              const void* i),
     (a, b, c, d, e, f, g, h, i))
CORE(void, glViewport, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))
CORE(void, SDL_GL_SwapWindow, (SDL_Window* window), (window))
#undef CORE
