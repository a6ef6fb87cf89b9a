// MD5 mesh and animation texts for tests and fuzz seeds, written from small
// records in the order the formats give them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/String.h"

namespace TestSupport {

// Turns small records into the two text formats of a skeletal model: Md5MeshFile for the mesh and
// Md5AnimFile for the animation. A test fills the vectors, or starts from Md5Triangle, and calls
// Text, which prints the header counts first and then each block in a fixed order. Row numbers and
// most counts come from the vectors themselves, while the few override fields let a test print a
// count or number that disagrees with the rows. References between records, such as parents and
// weight indexes, are printed unchecked.
struct Md5Joint {
    std::string name;
    int parent = -1;
    std::array<float, 3> origin = {0, 0, 0};
    std::array<float, 3> quat = {0, 0, 0}; // x, y, z; w is derived
};
struct Md5Vert {
    float s = 0, t = 0;
    // The vertex uses numWeights consecutive entries of its mesh's weights, starting at
    // firstWeight.
    int firstWeight = 0, numWeights = 1;
};
struct Md5Weight {
    int joint = 0;
    // The share of this weight in the vertex position. The shares of one vertex should add up to
    // 1; the writer does not normalise them.
    float bias = 1;
    std::array<float, 3> offset = {0, 0, 0};
};
struct Md5Mesh {
    std::string shader = "models/test/skin";
    std::vector<Md5Vert> verts;
    std::vector<std::array<int, 3>> tris;
    std::vector<Md5Weight> weights;
};
struct Md5MeshFile {
    int version = 10;
    std::vector<Md5Joint> joints;
    std::vector<Md5Mesh> meshes;
    // Counts written in place of the real ones when set.
    int numJoints = -1, numMeshes = -1;

    std::string Text() const {
        std::string out = Str::Format("MD5Version %d\ncommandline \"\"\n\n", version);
        out += Str::Format("numJoints %d\nnumMeshes %d\n\njoints {\n",
                           numJoints >= 0 ? numJoints : static_cast<int>(joints.size()),
                           numMeshes >= 0 ? numMeshes : static_cast<int>(meshes.size()));
        for (const Md5Joint& j : joints)
            out += Str::Format("\t\"%s\" %d ( %f %f %f ) ( %f %f %f )\n", j.name, j.parent, j.origin[0], j.origin[1],
                               j.origin[2], j.quat[0], j.quat[1], j.quat[2]);
        out += "}\n";
        for (const Md5Mesh& m : meshes) {
            out += Str::Format("\nmesh {\n\tshader \"%s\"\n\n\tnumverts %d\n", m.shader, static_cast<int>(m.verts.size()));
            for (size_t i = 0; i < m.verts.size(); i++)
                out += Str::Format("\tvert %d ( %f %f ) %d %d\n", static_cast<int>(i), m.verts[i].s, m.verts[i].t,
                                   m.verts[i].firstWeight, m.verts[i].numWeights);
            out += Str::Format("\n\tnumtris %d\n", static_cast<int>(m.tris.size()));
            for (size_t i = 0; i < m.tris.size(); i++)
                out += Str::Format("\ttri %d %d %d %d\n", static_cast<int>(i), m.tris[i][0], m.tris[i][1], m.tris[i][2]);
            out += Str::Format("\n\tnumweights %d\n", static_cast<int>(m.weights.size()));
            for (size_t i = 0; i < m.weights.size(); i++)
                out += Str::Format("\tweight %d %d %f ( %f %f %f )\n", static_cast<int>(i), m.weights[i].joint,
                                   m.weights[i].bias, m.weights[i].offset[0], m.weights[i].offset[1],
                                   m.weights[i].offset[2]);
            out += "}\n";
        }
        return out;
    }
};

// One joint at the origin and one triangle whose vertexes sit at offsets
// from it: (0, 0, 0), (size, 0, 0), (0, size, 0).
inline Md5MeshFile Md5Triangle(float size = 8) {
    Md5MeshFile f;
    // A zero x, y, z leaves a derived w of length 1, so the joint does not rotate the offsets
    // below.
    f.joints = {{"root", -1, {0, 0, 0}, {0, 0, 0}}};
    Md5Mesh m;
    // Each vertex has one weight of its own: weights 0, 1 and 2 in turn.
    m.verts = {{0, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}};
    m.tris = {{0, 2, 1}};
    // With bias 1 on a joint at the origin, each vertex lands exactly on its weight's offset.
    m.weights = {{0, 1, {0, 0, 0}}, {0, 1, {size, 0, 0}}, {0, 1, {0, size, 0}}};
    f.meshes = {m};
    return f;
}

struct Md5AnimChannel {
    std::string name;
    int parent = -1;
    // The flag bits select which of the six origin and quaternion values are animated. Those are
    // taken from the frame in order, from firstComponent on: flags 5 uses two components, for x
    // and z of the origin.
    int flags = 0;
    int firstComponent = 0;
    // Goes into the baseframe block and supplies the values that the flags leave out.
    std::array<float, 3> origin = {0, 0, 0};
    std::array<float, 3> quat = {0, 0, 0};
};
struct Md5AnimFile {
    int version = 10;
    int frameRate = 24;
    std::vector<Md5AnimChannel> channels;
    // Per frame: mins, maxs and the animated components.
    std::vector<std::array<std::array<float, 3>, 2>> bounds;
    std::vector<std::vector<float>> frames;
    int numAnimatedComponents = -1; // the first frame's size when negative
    // Frame numbers written in place of 0, 1, 2 ... when set.
    std::vector<int> frameNumbers;

    std::string Text() const {
        int components = numAnimatedComponents;
        // Without frames the count is 0. Only the first frame is measured, so frames of differing
        // sizes still print all their own values under this one number.
        if (components < 0) components = frames.empty() ? 0 : static_cast<int>(frames[0].size());
        std::string out = Str::Format("MD5Version %d\ncommandline \"\"\n\nnumFrames %d\nnumJoints %d\nframeRate %d\n"
                                      "numAnimatedComponents %d\n\nhierarchy {\n",
                                      version, static_cast<int>(frames.size()), static_cast<int>(channels.size()),
                                      frameRate, components);
        for (const Md5AnimChannel& c : channels)
            out += Str::Format("\t\"%s\" %d %d %d\n", c.name, c.parent, c.flags, c.firstComponent);
        out += "}\n\nbounds {\n";
        for (size_t i = 0; i < frames.size(); i++) {
            // One row is printed per frame: a frame without bounds gets a zero box, and bounds
            // beyond the last frame are dropped.
            std::array<std::array<float, 3>, 2> b = {};
            if (i < bounds.size()) b = bounds[i];
            out += Str::Format("\t( %f %f %f ) ( %f %f %f )\n", b[0][0], b[0][1], b[0][2], b[1][0], b[1][1], b[1][2]);
        }
        out += "}\n\nbaseframe {\n";
        for (const Md5AnimChannel& c : channels)
            out += Str::Format("\t( %f %f %f ) ( %f %f %f )\n", c.origin[0], c.origin[1], c.origin[2], c.quat[0],
                               c.quat[1], c.quat[2]);
        out += "}\n";
        for (size_t i = 0; i < frames.size(); i++) {
            // The list may be shorter than the frames: {5} with three frames prints 5, 1, 2.
            int number = i < frameNumbers.size() ? frameNumbers[i] : static_cast<int>(i);
            out += Str::Format("\nframe %d {\n", number);
            for (float v : frames[i]) out += Str::Format("\t%f\n", v);
            out += "}\n";
        }
        return out;
    }
};

} // namespace TestSupport
