// A GLSL program that draws positions in device coordinates with their vertex
// colours: enough to see what the buffers deliver, before the renderer's own
// programs exist. Needs a current context; 0 when it does not link.
#pragma once

#include <GL/glew.h>

#include <utility>

#include "engine/renderer/gpu/tr_state.h"

// Any two stage texts, attributes bound to the renderer's locations.
inline GLuint BuildTestProgram(const char* vertex, const char* fragment) {
    GLuint program = glCreateProgram();
    for (auto stage : {std::make_pair(GL_VERTEX_SHADER, vertex), std::make_pair(GL_FRAGMENT_SHADER, fragment)}) {
        GLuint shader = glCreateShader(stage.first);
        glShaderSource(shader, 1, &stage.second, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    for (int location = 0; location < ATTR_INDEX_MAX; ++location)
        glBindAttribLocation(program, location, attributeNames[location]);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return program;
    glDeleteProgram(program);
    return 0;
}

inline GLuint BuildFlatColorProgram() {
    return BuildTestProgram("#version 150\n"
                            "in vec3 attr_Position;\nin vec4 attr_Color;\nout vec4 color;\n"
                            "void main() { color = attr_Color; gl_Position = vec4(attr_Position, 1.0); }\n",
                            "#version 150\n"
                            "in vec4 color;\nout vec4 fragColor;\nvoid main() { fragColor = color; }\n");
}
