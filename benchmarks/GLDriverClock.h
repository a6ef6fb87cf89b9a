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
CORE(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
CORE(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))
CORE(void, glClear, (GLbitfield mask), (mask))
CORE(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha))
CORE(void, glClearDepth, (GLclampd depth), (depth))
CORE(void, glClearStencil, (GLint s), (s))
CORE(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha))
CORE(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height), (target, level, xoffset, yoffset, x, y, width, height))
CORE(void, glCullFace, (GLenum mode), (mode))
CORE(void, glDeleteTextures, (GLsizei n, const GLuint *textures), (n, textures))
CORE(void, glDepthFunc, (GLenum func), (func))
CORE(void, glDepthMask, (GLboolean flag), (flag))
CORE(void, glDepthRange, (GLclampd zNear, GLclampd zFar), (zNear, zFar))
CORE(void, glDisable, (GLenum cap), (cap))
CORE(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
CORE(void, glDrawBuffer, (GLenum mode), (mode))
CORE(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void *indices), (mode, count, type, indices))
CORE(void, glEnable, (GLenum cap), (cap))
CORE(void, glFinish, (), ())
CORE(void, glFrontFace, (GLenum mode), (mode))
CORE(void, glGenTextures, (GLsizei n, GLuint *textures), (n, textures))
CORE(GLenum, glGetError, (), ())
CORE(void, glGetFloatv, (GLenum pname, GLfloat *params), (pname, params))
CORE(void, glGetIntegerv, (GLenum pname, GLint *params), (pname, params))
CORE(const GLubyte *, glGetString, (GLenum name), (name))
CORE(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void *pixels), (target, level, format, type, pixels))
CORE(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint *params), (target, level, pname, params))
CORE(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params))
CORE(void, glLineWidth, (GLfloat width), (width))
CORE(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))
CORE(void, glPointSize, (GLfloat size), (size))
CORE(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode))
CORE(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units))
CORE(void, glReadBuffer, (GLenum mode), (mode))
CORE(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels), (x, y, width, height, format, type, pixels))
CORE(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
CORE(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))
CORE(void, glStencilMask, (GLuint mask), (mask))
CORE(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))
CORE(void, glTexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels), (target, level, internalformat, width, height, border, format, type, pixels))
CORE(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))
CORE(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat *params), (target, pname, params))
CORE(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))
CORE(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels), (target, level, xoffset, yoffset, width, height, format, type, pixels))
CORE(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
CORE(void, SDL_GL_SwapWindow, (SDL_Window * window), (window))
#undef CORE
