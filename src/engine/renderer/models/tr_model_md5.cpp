// MD5 mesh models: the text of joints and weighted meshes, the bind pose of
// every vertex with its tangent frame, and vertex-buffer surfaces cut to the
// bones one skinned draw can take.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/models/tr_model_text.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// Turns MD5 mesh text into a model whose vertices stand in the bind pose, then into surfaces for
// skinned drawing. R_LoadMD5 runs the steps in a fixed order: joints first, because ParseMesh
// places vertices by them, then the meshes, then FinishBindPose over the whole model, and last
// R_MD5SplitVBOSurfaces, which puts the finished vertices into buffers. Records come from the
// hunk, and a count of zero gives a null array. s_splitList collects the surfaces of all meshes
// until R_LoadMD5 copies it into the model.
template <typename T> T* HunkArray(int64_t count) {
    if (count <= 0) return nullptr;
    return static_cast<T*>(Hunk_Alloc(static_cast<int>(count * static_cast<int64_t>(sizeof(T))), 0));
}

bool ParseJoints(MD5TextReader& in, md5Model_t& md5, const char* name) {
    if (!in.Expect("joints", true) || !in.Expect("{", false)) return false;
    md5.joints = HunkArray<md5Joint_t>(md5.numJoints);
    for (int i = 0; i < md5.numJoints; i++) {
        md5Joint_t& j = md5.joints[i];
        Q_strncpyz(j.name, in.Token(true), sizeof(j.name));
        // The parent is stored in a signed byte; a negative value marks a joint without a parent,
        // so only the upper end is checked.
        j.parentIndex = static_cast<int8_t>(in.Int(false));
        if (j.parentIndex >= md5.numJoints)
            Sys::ThrowDropError("R_LoadMD5: '%s' has bone '%s' with bad parent index %i while numBones is %i", name,
                                j.name, static_cast<int>(j.parentIndex), static_cast<int>(md5.numJoints));
        if (!in.Floats(j.origin, 3) || !in.Floats(j.rotation, 3)) return false;
        // The text gives three components of the rotation and the fourth is derived from them. It
        // has to be in place before ParseMesh turns weight offsets by this joint.
        j.rotation[3] = QuatDeriveW(j.rotation);
    }
    return in.Expect("}", true);
}

// Indexes the file gives are checked against the counts before any is used.
bool MeshIndexesValid(const md5Mesh_t& mesh, int meshNum, int numJoints, const char* name) {
    // The sign is tested before the cast to unsigned. With numVerts 0, any triangle index fails
    // here.
    for (uint32_t t = 0; t < mesh.numTriangles * 3; t++) {
        if (mesh.triangles[t] < 0 || static_cast<uint32_t>(mesh.triangles[t]) >= mesh.numVerts) {
            Log::Warn("R_LoadMD5: '%s' has a triangle index %d outside the %u vertices of surface %i", name,
                      mesh.triangles[t], mesh.numVerts, meshNum);
            return false;
        }
    }
    for (uint32_t v = 0; v < mesh.numVerts; v++) {
        const md5Vertex_t& vert = mesh.verts[v];
        // The sum is taken in 64 bits so that a firstWeight near the top of the int range cannot
        // wrap to a small number. With 10 weights, firstWeight 8 and numWeights 2 pass, while 9
        // and 2 give 11 and fail.
        if (vert.firstWeight < 0 || static_cast<int64_t>(vert.firstWeight) + vert.numWeights > mesh.numWeights) {
            Log::Warn("R_LoadMD5: '%s' has vertex %u with weights outside the %d weights of surface %i", name, v,
                      mesh.numWeights, meshNum);
            return false;
        }
    }
    for (int w = 0; w < mesh.numWeights; w++) {
        if (mesh.weights[w].jointIndex >= numJoints) {
            Log::Warn("R_LoadMD5: '%s' has weight %d on joint %d of only %d", name, w,
                      static_cast<int>(mesh.weights[w].jointIndex), numJoints);
            return false;
        }
    }
    return true;
}

// Reads one mesh block in file order: shader, vertices, triangles, weights. A vertex names its
// weights before they have been read, so its position can be worked out only at the end, once
// MeshIndexesValid has accepted the ranges.
bool ParseMesh(MD5TextReader& in, md5Model_t& md5, int m, const char* name) {
    md5Mesh_t& mesh = md5.meshes[m];
    mesh.surfaceType = SF_MD5;
    mesh.model = &md5;
    if (!in.Expect("mesh", true) || !in.Expect("{", false)) return false;
    if (!in.Expect("shader", true)) return false;
    Q_strncpyz(mesh.shaderName, in.Token(false), sizeof(mesh.shaderName));
    if (trShaders.initialized) {
        const shader_t* shader = R_FindShader(mesh.shaderName, SHADER_3D_DYNAMIC, 0);
        // A missing shader or the default one is stored as index 0; R_MD5SplitVBOSurfaces later
        // turns the index back into a shader.
        mesh.shaderIndex = shader && !shader->defaultShader ? shader->index : 0;
    }

    if (!in.Expect("numVerts", true)) return false;
    mesh.numVerts = static_cast<uint32_t>(in.Int(false));
    // The cast to unsigned lets one comparison catch negative counts as well: -1 becomes
    // 4294967295, which is above the limit.
    if (mesh.numVerts > MD5_MAX_VERTS)
        Sys::ThrowDropError("R_LoadMD5: '%s' has more than %i verts on a surface (%i)", name, MD5_MAX_VERTS,
                            static_cast<int>(mesh.numVerts));
    mesh.verts = HunkArray<md5Vertex_t>(mesh.numVerts);
    for (uint32_t v = 0; v < mesh.numVerts; v++) {
        md5Vertex_t& vert = mesh.verts[v];
        if (!in.Expect("vert", true)) return false;
        // The number written after the keyword is dropped, so a vertex gets its index from its
        // place in the text. Triangles and weights below are numbered the same way.
        in.Token(false);
        if (!in.Floats(vert.texCoords, 2)) return false;
        vert.firstWeight = in.Int(false);
        vert.numWeights = in.Int(false);
        // boneIndexes and boneWeights have MD5_MAX_WEIGHTS slots each, and the position loop below
        // fills one per weight without a further check. A negative count turns into a huge
        // unsigned one and is refused too.
        if (static_cast<uint32_t>(vert.numWeights) > MD5_MAX_WEIGHTS)
            Sys::ThrowDropError("R_LoadMD5: vertex %i requires more than %i weights on surface (%i) in model '%s'",
                                static_cast<int>(v), MD5_MAX_WEIGHTS, m, name);
    }

    if (!in.Expect("numTris", true)) return false;
    mesh.numTriangles = static_cast<uint32_t>(in.Int(false));
    if (mesh.numTriangles > MD5_MAX_TRIANGLES)
        Sys::ThrowDropError("R_LoadMD5: '%s' has more than %i triangles on a surface (%i)", name, MD5_MAX_TRIANGLES,
                            static_cast<int>(mesh.numTriangles));
    mesh.triangles = HunkArray<int32_t>(static_cast<int64_t>(mesh.numTriangles) * 3);
    for (uint32_t t = 0; t < mesh.numTriangles; t++) {
        if (!in.Expect("tri", true)) return false;
        in.Token(false);
        for (int k = 0; k < 3; k++) mesh.triangles[3 * t + k] = in.Int(false);
    }

    if (!in.Expect("numWeights", true)) return false;
    int numWeights = in.Int(false);
    // The count is the file's word: weights are read into a list that grows
    // with the text, so a huge count cannot take the hunk before the text runs out.
    std::vector<md5Weight_t> weights;
    for (int w = 0; w < numWeights; w++) {
        md5Weight_t weight{};
        if (!in.Expect("weight", true)) return false;
        in.Token(false);
        weight.jointIndex = static_cast<uint8_t>(in.Int(false));
        weight.bias = in.Float(false);
        if (!in.Floats(weight.offset, 3)) return false;
        weights.push_back(weight);
    }
    // The count kept is that of the weights actually read; a negative count in the text skips the
    // loop and gives 0.
    mesh.numWeights = static_cast<int32_t>(weights.size());
    mesh.weights = HunkArray<md5Weight_t>(mesh.numWeights);
    // An empty list leaves mesh.weights null, hence the test before copying.
    if (mesh.numWeights) memcpy(mesh.weights, weights.data(), weights.size() * sizeof(md5Weight_t));
    if (!in.Expect("}", true)) return false;
    // This has to come after the weights are read and before the loop below, which uses
    // firstWeight and jointIndex as array indexes.
    if (!MeshIndexesValid(mesh, m, md5.numJoints, name)) return false;

    for (uint32_t v = 0; v < mesh.numVerts; v++) {
        md5Vertex_t& vert = mesh.verts[v];
        vert.position[0] = vert.position[1] = vert.position[2] = 0;
        // The position starts at zero because each weight adds its share. A vertex without weights
        // stays at the origin.
        vert.position[3] = 1;
        for (int k = 0; k < vert.numWeights; k++) {
            const md5Weight_t& w = mesh.weights[vert.firstWeight + k];
            const md5Joint_t& j = md5.joints[w.jointIndex];
            vert.boneIndexes[k] = w.jointIndex;
            vert.boneWeights[k] = w.bias;
            vec3_t offset;
            QuatTransformVector(j.rotation, w.offset, offset);
            // Each weight's offset is turned and moved by its joint, then counted by its bias. Two
            // weights of bias 0.5 with zero offsets, on joints at x = 0 and x = 2, put the vertex
            // at x = 1. The biases are used as read, without being brought to a sum of 1.
            for (int c = 0; c < 3; c++) vert.position[c] += w.bias * (offset[c] + j.origin[c]);
        }
    }
    return true;
}

// Bounds, the tangent frame of every vertex, then positions into -1 .. 1.
void FinishBindPose(md5Model_t& md5) {
    // The box starts inside out, so the first point added replaces both corners. It spans the
    // vertices of all meshes, not one box per mesh.
    VectorSet(md5.bounds[0], 99999, 99999, 99999);
    VectorSet(md5.bounds[1], -99999, -99999, -99999);
    for (int m = 0; m < md5.numMeshes; m++) {
        md5Mesh_t& mesh = md5.meshes[m];
        for (uint32_t v = 0; v < mesh.numVerts; v++) {
            md5Vertex_t& vert = mesh.verts[v];
            AddPointToBounds(vert.position, md5.bounds[0], md5.bounds[1]);
            // The frames are sums over triangles, so they must be cleared for every vertex of the
            // mesh before the triangle loop starts.
            for (int c = 0; c < 4; c++) vert.tangent[c] = vert.binormal[c] = vert.normal[c] = 0;
        }
        for (uint32_t t = 0; t < mesh.numTriangles; t++) {
            const int32_t* tri = mesh.triangles + 3 * t;
            md5Vertex_t* v[3] = {&mesh.verts[tri[0]], &mesh.verts[tri[1]], &mesh.verts[tri[2]]};
            vec3_t n, tangent, binormal;
            R_CalcFaceNormal(n, v[0]->position, v[1]->position, v[2]->position);
            R_CalcTriangleTangents(tangent, binormal, v[0]->position, v[1]->position, v[2]->position,
                                   v[0]->texCoords, v[1]->texCoords, v[2]->texCoords);
            // A vertex shared by several triangles collects the frame of each one; normalizing the
            // sums below gives the averaged direction.
            for (md5Vertex_t* vert : v) {
                VectorAdd(vert->tangent, tangent, vert->tangent);
                VectorAdd(vert->binormal, binormal, vert->binormal);
                VectorAdd(vert->normal, n, vert->normal);
            }
        }
        for (uint32_t v = 0; v < mesh.numVerts; v++) {
            md5Vertex_t& vert = mesh.verts[v];
            VectorNormalize(vert.tangent);
            VectorNormalize(vert.binormal);
            VectorNormalize(vert.normal);
            vert.tangent[3] = vert.binormal[3] = vert.normal[3] = 0;
        }
    }
    // One factor serves the whole model, so the meshes keep their sizes relative to each other.
    // With bounds from -20 to 50 the scale is 50, and a coordinate of 25 becomes 0.5. The bounds
    // themselves stay unscaled, and internalScale is kept so that the real size can be restored.
    md5.internalScale = BoundsMaxAbsComponent(md5.bounds[0], md5.bounds[1]);
    if (md5.internalScale > 0) {
        float inverse = 1.0f / md5.internalScale;
        for (int m = 0; m < md5.numMeshes; m++)
            for (uint32_t v = 0; v < md5.meshes[m].numVerts; v++)
                VectorScale(md5.meshes[m].verts[v].position, inverse, md5.meshes[m].verts[v].position);
    }
}

// One triangle of the mesh being cut. indexes points into the mesh's own triangle array, and taken
// is set once a surface has claimed it.
struct splitTriangle_t {
    const int32_t* indexes;
    bool taken;
};

// The surfaces of the model being loaded, numbered in creation order.
std::vector<vboMd5Mesh_t*> s_splitList;

// Cuts a mesh into surfaces of at most maxBones joints each (kind 13);
// buffers are made only when makeBuffers.
void R_MD5SplitVBOSurfaces(md5Model_t* md5, int meshIndex, int maxBones, bool makeBuffers, const char* name) {
    // Works greedily: each pass of the outer loop builds one surface, walking the triangles still
    // free and taking those whose joints fit into the remaining room. The others wait for a later
    // pass, which starts with an empty joint set.
    md5Mesh_t& mesh = md5->meshes[meshIndex];
    std::vector<splitTriangle_t> work(mesh.numTriangles);
    for (uint32_t t = 0; t < mesh.numTriangles; t++) work[t] = {mesh.triangles + 3 * t, false};
    int remaining = static_cast<int>(mesh.numTriangles);
    const shader_t* shader = trShaders.initialized ? R_GetShaderByHandle(mesh.shaderIndex) : nullptr;
    while (remaining > 0) {
        // Nonzero for joints this surface already uses. It is indexed by joint number, which the
        // MAX_BONES check in R_LoadMD5 and the check in MeshIndexesValid keep in range.
        int references[MAX_BONES] = {};
        std::vector<const int32_t*> taken;
        int used = 0;
        for (splitTriangle_t& tri : work) {
            if (tri.taken) continue;
            // Three vertices with at most MD5_MAX_WEIGHTS, that is 4, joints each give the 12
            // slots. Raising that limit means raising this size.
            int added[12];
            int numAdded = 0;
            bool touched = false, fits = true;
            for (int k = 0; k < 3 && fits; k++) {
                const md5Vertex_t& v = mesh.verts[tri.indexes[k]];
                for (int w = 0; w < v.numWeights; w++) {
                    int j = v.boneIndexes[w];
                    touched = true;
                    // A joint the surface already uses costs no room.
                    if (references[j]) continue;
                    // With maxBones 4 and 3 joints used, a triangle bringing two new joints adds
                    // the first (3 + 0 < 4) and is refused at the second (3 + 1 = 4).
                    if (used + numAdded >= maxBones) {
                        fits = false;
                        break;
                    }
                    bool present = false;
                    for (int a = 0; a < numAdded; a++) present = present || added[a] == j;
                    if (!present) added[numAdded++] = j;
                }
            }
            if (!fits) continue;
            // The joints are entered only once the whole triangle fits, so a refused triangle
            // leaves nothing behind in the set.
            for (int a = 0; a < numAdded; a++) references[added[a]]++;
            used += numAdded;
            // A triangle whose vertices have no weights touches no joint and stays in the work
            // list.
            if (touched) {
                taken.push_back(tri.indexes);
                tri.taken = true;
            }
        }
        // A pass that takes nothing would repeat without end, since remaining would not fall. This
        // happens when a triangle alone needs more than maxBones joints, or when just weightless
        // ones are left.
        if (taken.empty()) {
            Log::Warn("R_LoadMD5: could not add triangles to a remaining VBO surfaces for model '%s'", name);
            break;
        }
        auto* surf = static_cast<vboMd5Mesh_t*>(Hunk_Alloc(sizeof(vboMd5Mesh_t), 0));
        surf->surfaceType = SF_VBO_MD5MESH;
        surf->model = md5;
        surf->shader = shader;
        surf->meshIndex = meshIndex;
        surf->numIndexes = static_cast<int32_t>(taken.size() * 3);
        // Every surface carries all vertices of the mesh, so the triangle indexes can be used
        // unchanged; the surfaces differ in their indexes and bone numbers.
        surf->numVerts = static_cast<int32_t>(mesh.numVerts);
        // Joints get consecutive slots in rising order: a surface using joints 3 and 7 has
        // boneRemap[3] = 0 and boneRemap[7] = 1, with boneRemapInverse holding 3 and 7.
        // numBoneRemap is not set beforehand, so this counts on zeroed hunk memory.
        for (int j = 0; j < MAX_BONES; j++) {
            if (!references[j]) continue;
            surf->boneRemap[j] = surf->numBoneRemap;
            surf->boneRemapInverse[surf->numBoneRemap++] = j;
        }
        s_splitList.push_back(surf);
        // Counted down ahead of the continue below; otherwise a run without buffers would reach an
        // empty pass and warn.
        remaining -= static_cast<int>(taken.size());
        if (!makeBuffers) continue;
        size_t n = mesh.numVerts;
        std::vector<float> positions(n * 3), weights(n * 4);
        std::vector<int16_t> qtangents(n * 4);
        std::vector<uint16_t> texcoords(n * 2);
        std::vector<int32_t> bones(n * 4);
        for (size_t v = 0; v < n; v++) {
            const md5Vertex_t& vert = mesh.verts[v];
            VectorCopy(vert.position, &positions[3 * v]);
            R_TangentFrameToQTangent(vert.tangent, vert.binormal, vert.normal, &qtangents[4 * v]);
            texcoords[2 * v] = FloatToHalf(vert.texCoords[0]);
            texcoords[2 * v + 1] = FloatToHalf(vert.texCoords[1]);
            for (int k = 0; k < 4; k++) {
                // Slots past the vertex's own weights get weight 0 and bone 0. Vertices that
                // belong only to other surfaces are written as well, but no index of this surface
                // reaches them.
                bool inUse = k < vert.numWeights;
                bones[4 * v + k] = inUse ? surf->boneRemap[vert.boneIndexes[k]] : 0;
                weights[4 * v + k] = inUse ? vert.boneWeights[k] : 0;
            }
        }
        std::vector<uint32_t> indexes;
        indexes.reserve(taken.size() * 3);
        for (const int32_t* tri : taken)
            for (int k = 0; k < 3; k++) indexes.push_back(static_cast<uint32_t>(tri[k]));
        // The arrays point into vectors that end with this pass, so they are valid just for the
        // creation calls below.
        vboArrays_t arrays = {};
        arrays.positions = positions.data();
        arrays.qtangents = qtangents.data();
        arrays.texcoords = texcoords.data();
        arrays.boneIndexes = bones.data();
        arrays.boneWeights = weights.data();
        arrays.numVertexes = static_cast<int>(n);
        // The surface is already in the list, so numbering starts at 1 and runs on across the
        // meshes of the model.
        int number = static_cast<int>(s_splitList.size());
        surf->vbo = R_CreateVBO(Str::Format("staticMD5Mesh_VBO %i", number).c_str(), VBOLAYOUT_SKINNED, arrays);
        surf->ibo = R_CreateIBO(Str::Format("staticMD5Mesh_IBO %i", number).c_str(), indexes.data(),
                                surf->numIndexes);
    }
}

} // namespace

bool R_LoadMD5(model_t* model, const std::string& buffer, const char* name) {
    MD5TextReader in(buffer.c_str(), name, "R_LoadMD5");
    in.Token(true);
    int version = in.Int(false);
    if (version != MD5_VERSION) {
        Log::Warn("R_LoadMD5: %s has wrong version (%i should be %i)", name, version, MD5_VERSION);
        return false;
    }
    // Type and data are set before the rest is parsed and stay set if a later step fails, so the
    // return value tells whether the model is complete.
    model->type = MODEL_MD5;
    model->dataSize += 80;
    auto* md5 = HunkArray<md5Model_t>(1);
    model->data[0] = md5;
    // Two tokens stand between the version and numJoints; they are read past without a check.
    in.Token(true);
    in.Token(true);
    if (!in.Expect("numJoints", true)) return false;
    md5->numJoints = static_cast<uint16_t>(in.Int(false));
    if (!in.Expect("numMeshes", true)) return false;
    md5->numMeshes = static_cast<uint16_t>(in.Int(false));
    if (md5->numJoints == 0) {
        Log::Warn("R_LoadMD5: '%s' has no bones", name);
        return false;
    }
    // Joint numbers index arrays of MAX_BONES entries in the split surfaces, so larger models are
    // refused before any joint is read.
    if (md5->numJoints > MAX_BONES) {
        Log::Warn("R_LoadMD5: '%s' has more than %i bones (%i)", name, MAX_BONES, static_cast<int>(md5->numJoints));
        return false;
    }
    if (!ParseJoints(in, *md5, name)) return false;
    if (md5->numMeshes == 0) {
        Log::Warn("R_LoadMD5: '%s' has no surfaces", name);
        return false;
    }
    md5->meshes = HunkArray<md5Mesh_t>(md5->numMeshes);
    for (int m = 0; m < md5->numMeshes; m++)
        if (!ParseMesh(in, *md5, m, name)) return false;
    FinishBindPose(*md5);

    // Cleared here as well as at the end, so that surfaces left by a load that was cut short do
    // not enter this model.
    s_splitList.clear();
    // Without a GL context there is nothing to draw from; the surfaces are
    // cut all the same so that their bone sets exist.
    bool buffers = R_ModelBuffersEnabled();
    if (buffers || glConfig2.maxVertexSkinningBones > 0)
        for (int m = 0; m < md5->numMeshes; m++)
            R_MD5SplitVBOSurfaces(md5, m, glConfig2.maxVertexSkinningBones, buffers, name);
    md5->numVBOSurfaces = static_cast<uint16_t>(s_splitList.size());
    md5->vboSurfaces = HunkArray<vboMd5Mesh_t*>(md5->numVBOSurfaces);
    // The pointers move to a hunk array because the list is emptied for the next model.
    for (size_t i = 0; i < s_splitList.size(); i++) md5->vboSurfaces[i] = s_splitList[i];
    s_splitList.clear();
    return true;
}
