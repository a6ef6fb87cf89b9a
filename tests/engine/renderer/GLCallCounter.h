// Counts the GL calls the renderer makes, by function name. The GL 1.x entry
// points are interposed in the test executable and forwarded to libGL; the
// later ones are GLEW pointers, swapped for counting wrappers while counting.
#pragma once

#include <map>
#include <string>

namespace GLCallCounter {

// Starts counting from zero; call with the context current (after GLEW's
// start, which loads the pointers this wraps).
void Start();
// Puts GLEW's pointers back and stops counting.
void Stop();
void Reset();
// The calls of one function since the last reset.
int Count(const std::string& function);
// Every counted call, by name.
const std::map<std::string, int>& Counts();
int Total();

// Counting for the life of a scope.
struct Scope {
    Scope() { Start(); }
    ~Scope() { Stop(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace GLCallCounter
