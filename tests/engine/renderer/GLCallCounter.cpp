// GL call counting for the state-cache tests.
#include "engine/renderer/GLCallCounter.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

// Holds two facts at once: whether Note records calls, and whether GLEW's pointers are swapped for
// the wrappers. Start and Stop change it with exchange, whose returned old value tells them if the
// swap or the restore is still to be done. Atomic, so that Note can read it without taking the
// lock.
std::atomic<bool> counting{false};
std::mutex countsLock;

// Built on first use. The map does no locking of its own: Note, Reset, Count and Total hold
// countsLock around it.
std::map<std::string, int>& CountMap() {
    static std::map<std::string, int> counts;
    return counts;
}

void Note(const char* name) {
    // While counting is off a call costs one atomic load and never waits for the lock.
    if (!counting.load()) return;
    std::lock_guard<std::mutex> lock(countsLock);
    // A name not yet in the map is inserted as 0 first, so three glEnable calls leave "glEnable"
    // at 3.
    ++CountMap()[name];
}

template <typename F> F Next(const char* name) {
    // RTLD_NEXT searches the objects loaded after this one. A default lookup of the same name
    // could find our own definition, which would then call itself without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) abort();
    return reinterpret_cast<F>(symbol);
}

} // namespace

// GL 1.x entry points, resolved at link time: ours take the calls and pass
// them on to the library's.
#define INTERPOSE(ret, name, params, args)                                                                           \
    extern "C" ret GLAPIENTRY name params {                                                                           \
        static auto next = Next<ret(GLAPIENTRY*) params>(#name);                                                      \
        Note(#name);                                                                                                   \
        return next args;                                                                                             \
    }

// Each of these stays in the call path for the whole run, counting or not; only Note looks at the
// flag. The library's address is looked up on the first call and kept in a function static.
INTERPOSE(void, glEnable, (GLenum cap), (cap))
INTERPOSE(void, glDisable, (GLenum cap), (cap))
INTERPOSE(void, glBlendFunc, (GLenum s, GLenum d), (s, d))
INTERPOSE(void, glDepthFunc, (GLenum f), (f))
INTERPOSE(void, glDepthMask, (GLboolean f), (f))
INTERPOSE(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
INTERPOSE(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode))
INTERPOSE(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units))
INTERPOSE(void, glCullFace, (GLenum mode), (mode))
INTERPOSE(void, glFrontFace, (GLenum mode), (mode))
INTERPOSE(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
INTERPOSE(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
INTERPOSE(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))

// Later entry points: GLEW pointers, wrapped while counting.
#define WRAPPERS(X)                                                                                                    \
    X(ActiveTexture, PFNGLACTIVETEXTUREPROC, (GLenum unit), (unit))                                                    \
    X(UseProgram, PFNGLUSEPROGRAMPROC, (GLuint program), (program))                                                    \
    X(BindBuffer, PFNGLBINDBUFFERPROC, (GLenum target, GLuint buffer), (target, buffer))                               \
    X(BufferData, PFNGLBUFFERDATAPROC, (GLenum t, GLsizeiptr s, const void* d, GLenum u), (t, s, d, u))                \
    X(BufferSubData, PFNGLBUFFERSUBDATAPROC, (GLenum t, GLintptr o, GLsizeiptr s, const void* d), (t, o, s, d))        \
    X(MapBufferRange, PFNGLMAPBUFFERRANGEPROC, (GLenum t, GLintptr o, GLsizeiptr l, GLbitfield a), (t, o, l, a))       \
    X(FlushMappedBufferRange, PFNGLFLUSHMAPPEDBUFFERRANGEPROC, (GLenum t, GLintptr o, GLsizeiptr l), (t, o, l))        \
    X(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, (GLenum target, GLuint fb), (target, fb))                             \
    X(BindRenderbuffer, PFNGLBINDRENDERBUFFERPROC, (GLenum target, GLuint rb), (target, rb))                           \
    X(VertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC,                                                               \
      (GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei s, const void* p), (i, n, t, norm, s, p))                  \
    X(EnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC, (GLuint i), (i))                                      \
    X(DisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC, (GLuint i), (i))                                    \
    X(FenceSync, PFNGLFENCESYNCPROC, (GLenum c, GLbitfield f), (c, f))                                                 \
    X(Uniform1i, PFNGLUNIFORM1IPROC, (GLint l, GLint v), (l, v))                                                       \
    X(Uniform1f, PFNGLUNIFORM1FPROC, (GLint l, GLfloat v), (l, v))                                                     \
    X(Uniform4f, PFNGLUNIFORM4FPROC, (GLint l, GLfloat x, GLfloat y, GLfloat z, GLfloat w), (l, x, y, z, w))           \
    X(Uniform4fv, PFNGLUNIFORM4FVPROC, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                              \
    X(UniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))

namespace {

// For UseProgram this makes realUseProgram, null until Start fills it, and CountUseProgram, which
// notes "glUseProgram" and forwards. Returning the call's result suits void functions too, and
// passes on the values of FenceSync and MapBufferRange.
#define DECLARE(name, type, params, args)                                                                              \
    type real##name = nullptr;                                                                                         \
    auto GLAPIENTRY Count##name params {                                                                               \
        Note("gl" #name);                                                                                              \
        return real##name args;                                                                                        \
    }
WRAPPERS(DECLARE)
#undef DECLARE

} // namespace

namespace GLCallCounter {

void Start() {
    Reset();
    // A second Start only clears the counts. Swapping again would save the wrappers as the real
    // pointers, and each wrapper would then call itself.
    if (counting.exchange(true)) return;
// The gl names of these functions are GLEW macros for the __glew variables, so replacing a
// variable redirects the callers that go through GLEW.
#define SWAP(name, type, params, args)                                                                                 \
    real##name = __glew##name;                                                                                         \
    __glew##name = &Count##name;
    WRAPPERS(SWAP)
#undef SWAP
}

void Stop() {
    // Without a Start before it there is nothing saved, and restoring would write null into GLEW's
    // pointers. Starts do not nest: after two, the first Stop ends counting. The counts stay
    // readable afterwards.
    if (!counting.exchange(false)) return;
#define RESTORE(name, type, params, args) __glew##name = real##name;
    WRAPPERS(RESTORE)
#undef RESTORE
}

// Leaves the flag and the pointers alone, so it can be called in the middle of counting to measure
// from there.
void Reset() {
    std::lock_guard<std::mutex> lock(countsLock);
    CountMap().clear();
}

int Count(const std::string& function) {
    std::lock_guard<std::mutex> lock(countsLock);
    // Uses find, since operator[] would add an entry for a function that was only asked about.
    // Names carry their prefix: "glBindBuffer", not "BindBuffer".
    auto it = CountMap().find(function);
    return it == CountMap().end() ? 0 : it->second;
}

// This is the live map, not a copy: a later Reset or Start empties what the caller holds.
const std::map<std::string, int>& Counts() { return CountMap(); }

// Sums both the interposed and the wrapped functions: glEnable at 3 and glUseProgram at 2 give 5,
// and an empty map gives 0.
int Total() {
    std::lock_guard<std::mutex> lock(countsLock);
    int total = 0;
    for (const auto& entry : CountMap()) total += entry.second;
    return total;
}

} // namespace GLCallCounter
