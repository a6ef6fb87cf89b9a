// Animated model surfaces in the tessellator: MD3 frames interpolated on the
// CPU or by the vertex-animation program, MD5 and IQM vertexes skinned on
// the CPU or by the skinning program from their static buffers. Back-end
// thread only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// The CPU paths' bone transforms, one per joint.
transform_t s_bones[MAX_BONES];

// Rotates, scales, then translates. R_SkinningBone composes its transforms for exactly this order,
// so the two have to change together.
void ApplyPoint(const transform_t& t, const float* p, vec3_t out) {
    vec3_t turned;
    QuatTransformVector(t.rot, p, turned);
    for (int k = 0; k < 3; k++) out[k] = turned[k] * t.scale + t.trans[k];
}

// The layout of one entry of tess.bones: the rotation quaternion in 0 to 3, the translation in 4
// to 6, the uniform scale in 7.
void PackBone(const transform_t& t, float out[8]) {
    for (int k = 0; k < 4; k++) out[k] = t.rot[k];
    for (int k = 0; k < 3; k++) out[4 + k] = t.trans[k];
    out[7] = t.scale;
}

const refSkeleton_t& EntitySkeleton() {
    static refSkeleton_t none = [] {
        refSkeleton_t s{};
        // The zeroed skeleton would have scale 0 and collapse each vertex into one point, so
        // drawing without an entity needs an explicit 1.
        s.scale = 1;
        return s;
    }();
    return backEnd.currentEntity ? backEnd.currentEntity->e.skeleton : none;
}

// MD5 joints carry no scale. The 1 also keeps the division by the bind scale in R_SkinningBone
// defined.
transform_t MD5BindBone(const md5Joint_t& joint) {
    transform_t t;
    for (int k = 0; k < 4; k++) t.rot[k] = joint.rotation[k];
    VectorCopy(joint.origin, t.trans);
    t.scale = 1;
    return t;
}

// Takes texture coordinates already converted to half floats. It leaves the colour untouched,
// which is why its callers do not set VATTR_COLOR.
void SetVertex(shaderVertex_t& out, const vec3_t xyz, const int16_t qtangent[4], uint16_t s, uint16_t t) {
    VectorCopy(xyz, out.xyz);
    memcpy(out.qtangents, qtangent, sizeof(out.qtangents));
    out.texCoords[0] = s;
    out.texCoords[1] = t;
    out.texCoords[2] = out.texCoords[3] = 0;
}

// Frame weights of an MD3 entity: the old frame's b, the new one's 1 - b.
float BackLerp(const refEntity_t& e) { return e.frame == e.previousFrame ? 0.0f : e.backLerp; }

// Keeps a frame inside the model: with 10 frames, 12 becomes 9 and -1 becomes 0. The outer max
// also turns an empty model's -1 into 0.
int ClampFrame(int frame, int numFrames) { return std::max(0, std::min(frame, numFrames - 1)); }

} // namespace

// An absolute skeleton holds bones in model space, so a vertex is first taken out of the bind pose
// and then moved by the bone. For a bind bone at z = 10 and a skeleton bone at z = 12, unrotated
// and with scales of 1, the inverse moves by -10 and the result by +2. Other skeleton types keep
// the bind pose and only scale it.
void R_SkinningBone(const refSkeleton_t& skeleton, int bone, const transform_t& bind, float modelScale,
                    transform_t& out) {
    if (skeleton.type == SKEL_ABSOLUTE) {
        const transform_t& s = R_SkeletonBones(&skeleton)[bone].t;
        transform_t inverse;
        // Negating the vector part inverts a quaternion only if it has unit length, so bind
        // rotations must be normalized. The bind scale must not be 0.
        inverse.rot[0] = -bind.rot[0];
        inverse.rot[1] = -bind.rot[1];
        inverse.rot[2] = -bind.rot[2];
        inverse.rot[3] = bind.rot[3];
        inverse.scale = 1.0f / bind.scale;
        // Undoing y = R(x) * s + t gives x = R'(y) / s - R'(t) / s, where R' is the inverse
        // rotation. These two lines compute the last term.
        QuatTransformVector(inverse.rot, bind.trans, inverse.trans);
        VectorScale(inverse.trans, -inverse.scale, inverse.trans);
        QuatMultiply(s.rot, inverse.rot, out.rot);
        vec3_t turned;
        QuatTransformVector(s.rot, inverse.trans, turned);
        for (int k = 0; k < 3; k++) out.trans[k] = (turned[k] * s.scale + s.trans[k]) * skeleton.scale;
        out.scale = s.scale * inverse.scale * skeleton.scale;
    } else {
        out.rot[0] = out.rot[1] = out.rot[2] = 0;
        out.rot[3] = 1;
        VectorClear(out.trans);
        out.scale = skeleton.scale;
    }
    // Only the scale takes modelScale, not the translation. The effect is that of scaling the
    // vertex before the bone moves it.
    out.scale *= modelScale;
}

// Blends two frames on the CPU and rebuilds the tangents from the blended shape. Indexes and
// vertexes are written past the current counts, which advance only at the end, so base and out
// stay valid throughout.
void Tess_SurfaceMDV(const void* record) {
    const auto* surf = static_cast<const mdvSurface_t*>(record);
    GL_LogComment("--- Tess_SurfaceMDV ---\n");
    const int n = surf->numVerts;
    Tess_CheckOverflow(n, surf->numTriangles * 3);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    for (int i = 0; i < surf->numTriangles * 3; i++)
        tess.indexes[tess.numIndexes + i] = base + static_cast<uint32_t>(surf->triangles[i]);

    // Without an entity both frame numbers are 0, which selects the first frame unblended.
    static const refEntity_t still{};
    const refEntity_t& e = backEnd.currentEntity ? backEnd.currentEntity->e : still;
    const int numFrames = surf->lod ? surf->lod->numFrames : 1;
    const float b = BackLerp(e);
    // Held as size_t so that the products with the vertex count below are computed in that type.
    const size_t newFrame = ClampFrame(e.frame, numFrames), oldFrame = ClampFrame(e.previousFrame, numFrames);
    const vec3_t* newPos = surf->positions + newFrame * n;
    const vec3_t* oldPos = surf->positions + oldFrame * n;
    // Scratch space kept between calls to avoid allocating for each surface. It is one more reason
    // why this may not run on two threads.
    static std::vector<float> positions, tangents, binormals;
    positions.resize(3 * n);
    // With b = 0.25, a coordinate of 10 in the new frame and 20 in the old becomes 10 * 0.75 + 20
    // * 0.25 = 12.5.
    for (int v = 0; v < n; v++)
        for (int k = 0; k < 3; k++)
            positions[3 * v + k] = b != 0 ? newPos[v][k] * (1 - b) + oldPos[v][k] * b : newPos[v][k];

    shaderVertex_t* out = tess.verts + tess.numVertexes;
    if (tess.skipTangentSpaces) {
        for (int v = 0; v < n; v++) {
            const int16_t none[4] = {};
            SetVertex(out[v], &positions[3 * v], none, R_HalfTruncate(surf->texCoords[2 * v]),
                      R_HalfTruncate(surf->texCoords[2 * v + 1]));
        }
        tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD;
    } else {
        const vec3_t* newNormal = surf->normals + newFrame * n;
        const vec3_t* oldNormal = surf->normals + oldFrame * n;
        // These hold sums, so they must start at zero for each surface, whereas positions is
        // overwritten completely.
        tangents.assign(3 * n, 0.0f);
        binormals.assign(3 * n, 0.0f);
        // Each triangle adds its directions to its three corners, so a vertex shared by several
        // triangles ends up with their combined tangent and binormal.
        for (int t = 0; t < surf->numTriangles; t++) {
            const int32_t* tri = surf->triangles + 3 * t;
            vec3_t tangent, binormal;
            R_CalcTriangleTangents(tangent, binormal, &positions[3 * tri[0]], &positions[3 * tri[1]],
                                   &positions[3 * tri[2]], surf->texCoords + 2 * tri[0], surf->texCoords + 2 * tri[1],
                                   surf->texCoords + 2 * tri[2]);
            for (int k = 0; k < 3; k++) {
                VectorAdd(&tangents[3 * tri[k]], tangent, &tangents[3 * tri[k]]);
                VectorAdd(&binormals[3 * tri[k]], binormal, &binormals[3 * tri[k]]);
            }
        }
        for (int v = 0; v < n; v++) {
            vec3_t normal;
            // A blend of two unit normals is shorter than 1 unless they agree, so it is normalized
            // again. An unblended normal is used as stored.
            if (b != 0) {
                for (int k = 0; k < 3; k++) normal[k] = newNormal[v][k] * (1 - b) + oldNormal[v][k] * b;
                VectorNormalizeFast(normal);
            } else {
                VectorCopy(newNormal[v], normal);
            }
            int16_t qtangent[4];
            R_TangentFrameToQTangent(&tangents[3 * v], &binormals[3 * v], normal, qtangent);
            SetVertex(out[v], &positions[3 * v], qtangent, R_HalfTruncate(surf->texCoords[2 * v]),
                      R_HalfTruncate(surf->texCoords[2 * v + 1]));
        }
        tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT;
    }
    tess.numIndexes += surf->numTriangles * 3;
    tess.numVertexes += n;
}

// The GPU counterpart of Tess_SurfaceMDV. Frames and blend factor belong to one entity, so the
// mesh cannot share a batch: the pending one is flushed, the state set, and the draw issued at
// once.
void Tess_SurfaceVBOMDVMesh(const void* record) {
    const auto* mesh = static_cast<const vboMdvMesh_t*>(record);
    GL_LogComment("--- Tess_SurfaceVBOMDVMesh ---\n");
    if (!mesh->vbo || !mesh->ibo) return;
    Tess_FlushAndRestart();
    R_BindVBO(mesh->vbo);
    R_BindIBO(mesh->ibo);
    tess.numIndexes = mesh->numIndexes;
    tess.numVertexes = mesh->numVerts;
    // Set only after the flush, or the earlier batch would be drawn with vertex animation.
    tess.vboVertexAnimation = true;
    static const refEntity_t still{};
    const refEntity_t& e = backEnd.currentEntity ? backEnd.currentEntity->e : still;
    const int numFrames = mesh->lod ? mesh->lod->numFrames : 1;
    // This is the new frame's share, the complement of b in the CPU path: a backLerp of 0.25 gives
    // 0.75. With equal frames both slices are the same.
    glstate.attribInterpolation = e.frame == e.previousFrame ? 0.0f : 1.0f - e.backLerp;
    // Frame numbers select buffer slices: out of range they would point past the buffer.
    glstate.attribNewFrame = ClampFrame(e.frame, numFrames);
    glstate.attribOldFrame = ClampFrame(e.previousFrame, numFrames);
    Tess_End();
}

// Skins on the CPU: the joints are turned into bone transforms first, then each vertex sums its
// weighted bones. The counters advance last, as in Tess_SurfaceMDV.
void Tess_SurfaceMD5(const void* record) {
    const auto* mesh = static_cast<const md5Mesh_t*>(record);
    const md5Model_t* model = mesh->model;
    GL_LogComment("--- Tess_SurfaceMD5 ---\n");
    const int n = static_cast<int>(mesh->numVerts);
    Tess_CheckOverflow(n, static_cast<int>(mesh->numTriangles) * 3);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    for (uint32_t i = 0; i < mesh->numTriangles * 3; i++)
        tess.indexes[tess.numIndexes + i] = base + static_cast<uint32_t>(mesh->triangles[i]);

    const refSkeleton_t& skeleton = EntitySkeleton();
    // The bones are rebuilt for each surface because s_bones is shared with the IQM path and the
    // previous entity's pose may still be in it.
    for (int b = 0; b < model->numJoints; b++)
        R_SkinningBone(skeleton, b, MD5BindBone(model->joints[b]), model->internalScale, s_bones[b]);

    shaderVertex_t* out = tess.verts + tess.numVertexes;
    for (int v = 0; v < n; v++) {
        const md5Vertex_t& vert = mesh->verts[v];
        vec3_t position = {0, 0, 0}, tangent = {0, 0, 0}, binormal = {0, 0, 0}, normal = {0, 0, 0};
        // The sum is not divided by the total weight, so the weights of a vertex need to add up to
        // 1 to keep its position true.
        for (int k = 0; k < vert.numWeights; k++) {
            const transform_t& bone = s_bones[vert.boneIndexes[k]];
            float w = vert.boneWeights[k];
            vec3_t p;
            ApplyPoint(bone, vert.position, p);
            VectorMA(position, w, p, position);
            if (tess.skipTangentSpaces) continue;
            vec3_t d;
            // Directions are only rotated. Translation does not apply to them, and a uniform scale
            // changes nothing but their length.
            QuatTransformVector(bone.rot, vert.tangent, d);
            VectorMA(tangent, w, d, tangent);
            QuatTransformVector(bone.rot, vert.binormal, d);
            VectorMA(binormal, w, d, binormal);
            QuatTransformVector(bone.rot, vert.normal, d);
            VectorMA(normal, w, d, normal);
        }
        int16_t qtangent[4] = {};
        if (!tess.skipTangentSpaces) {
            // Weighted sums of differently rotated unit vectors come out shorter than 1, so the
            // length is restored before packing.
            VectorNormalize(tangent);
            VectorNormalize(binormal);
            VectorNormalize(normal);
            R_TangentFrameToQTangent(tangent, binormal, normal, qtangent);
        }
        SetVertex(out[v], position, qtangent, R_HalfTruncate(vert.texCoords[0]), R_HalfTruncate(vert.texCoords[1]));
    }
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | (tess.skipTangentSpaces ? 0 : VATTR_QTANGENT);
    tess.numIndexes += static_cast<int>(mesh->numTriangles) * 3;
    tess.numVertexes += n;
}

// Leaves the skinning to the GPU and supplies only the bones this mesh uses. They belong to one
// entity, so the batch is flushed before and drawn right after.
void Tess_SurfaceVBOMD5Mesh(const void* record) {
    const auto* surf = static_cast<const vboMd5Mesh_t*>(record);
    GL_LogComment("--- Tess_SurfaceVBOMD5Mesh ---\n");
    if (!surf->vbo || !surf->ibo) return;
    const md5Model_t* model = surf->model;
    Tess_FlushAndRestart();
    R_BindVBO(surf->vbo);
    R_BindIBO(surf->ibo);
    tess.numIndexes = surf->numIndexes;
    tess.numVertexes = surf->numVerts;
    tess.vboVertexSkinning = true;
    tess.numBones = surf->numBoneRemap;
    const refSkeleton_t& skeleton = EntitySkeleton();
    for (int i = 0; i < surf->numBoneRemap; i++) {
        // The vertex buffer refers to compact bone slots, not to model joints: if
        // boneRemapInverse[0] is 7, slot 0 receives joint 7. The bind pose must therefore be
        // looked up by joint and the result stored by slot.
        int joint = surf->boneRemapInverse[i];
        transform_t bone;
        R_SkinningBone(skeleton, joint, MD5BindBone(model->joints[joint]), model->internalScale, bone);
        PackBone(bone, tess.bones[i]);
    }
    Tess_End();
}

void Tess_SurfaceIQM(const void* record) {
    const auto* surf = static_cast<const iqmSurface_t*>(record);
    iqmModel_t* model = surf->data;
    GL_LogComment("--- Tess_SurfaceIQM ---\n");

    const refSkeleton_t& skeleton = EntitySkeleton();
    // s_bones has room for MAX_BONES entries, so joints beyond that are not computed.
    const int numJoints = std::min(model->numJoints, MAX_BONES);
    // Done before the paths part, since the GPU path packs these same transforms and the CPU path
    // applies them.
    for (int j = 0; j < numJoints; j++)
        R_SkinningBone(skeleton, j, model->joints[j], model->internalScale, s_bones[j]);

    if (surf->vbo && surf->ibo) {
        Tess_UseBuffers(surf->vbo, surf->ibo);
        if (numJoints > 0) {
            for (int j = 0; j < numJoints; j++) PackBone(s_bones[j], tess.bones[j]);
            tess.numBones = numJoints;
        } else {
            // A model without joints still goes through the skinning program, so it gets a single
            // bone that does nothing but scale.
            transform_t one = {{0, 0, 0, 1}, {0, 0, 0}, skeleton.scale * model->internalScale};
            PackBone(one, tess.bones[0]);
            tess.numBones = 1;
        }
        tess.vboVertexSkinning = true;
        // A triangle is three indexes of 4 bytes, hence 12: first_triangle 10 starts at byte 120.
        // The entry is written directly, without the merging of Tess_SurfaceVBO.
        tess.multiDrawOffsets[tess.multiDrawPrimitives] = static_cast<intptr_t>(surf->first_triangle) * 12;
        tess.multiDrawCounts[tess.multiDrawPrimitives] = surf->num_triangles * 3;
        tess.multiDrawPrimitives++;
        // Drawn at once because the bones just stored are valid for this entity alone.
        Tess_End();
        return;
    }

    // Only the CPU path fills the batch: a surface drawn from its buffers may
    // be larger than one.
    Tess_CheckOverflow(surf->num_vertexes, surf->num_triangles * 3);
    const int first = tess.numVertexes;
    const int32_t* tris = model->triangles + 3 * static_cast<int64_t>(surf->first_triangle);
    // The file's indexes lie among the model's vertexes but may leave the
    // mesh's range, which is all this batch holds: those take its first vertex.
    for (int i = 0; i < surf->num_triangles * 3; i++) {
        // The unsigned conversion lets one comparison catch both ends: with first_vertex 100,
        // index 98 gives -2, which becomes 4294967294 and fails the test below.
        uint32_t local = static_cast<uint32_t>(tris[i] - surf->first_vertex);
        if (local >= static_cast<uint32_t>(surf->num_vertexes)) local = 0;
        tess.indexes[tess.numIndexes + i] = static_cast<uint32_t>(first) + local;
    }

    shaderVertex_t* out = tess.verts + tess.numVertexes;
    // Blending needs joints and both arrays. A model lacking one of them is drawn as stored,
    // scaled only.
    const bool blended = numJoints > 0 && model->blendIndexes && model->blendWeights;
    const float bindScale = skeleton.scale * model->internalScale;
    for (int i = 0; i < surf->num_vertexes; i++) {
        // The vertex arrays cover the whole model, while out starts at this surface, hence the two
        // counters.
        const int v = surf->first_vertex + i;
        const uint16_t* st = model->texCoords + 2 * v;
        vec3_t position = {0, 0, 0}, tangent = {0, 0, 0}, bitangent = {0, 0, 0}, normal = {0, 0, 0};
        if (!blended) {
            VectorScale(model->positions[v], bindScale, position);
            VectorCopy(model->tangents[v], tangent);
            VectorCopy(model->bitangents[v], bitangent);
            VectorCopy(model->normals[v], normal);
        } else {
            uint8_t* weights = model->blendWeights + 4 * v;
            // Idempotent: a vertex without weights follows its first joint.
            if (!weights[0] && !weights[1] && !weights[2] && !weights[3]) weights[0] = 255;
            for (int k = 0; k < 4; k++) {
                const transform_t& bone = s_bones[model->blendIndexes[4 * v + k]];
                // Weights are bytes, where 255 stands for 1. Four weights that add up to 255
                // therefore keep the position at full size.
                float w = weights[k] * (1.0f / 255.0f);
                vec3_t p;
                ApplyPoint(bone, model->positions[v], p);
                VectorMA(position, w, p, position);
                QuatTransformVector(bone.rot, model->normals[v], p);
                VectorMA(normal, w, p, normal);
                QuatTransformVector(bone.rot, model->tangents[v], p);
                VectorMA(tangent, w, p, tangent);
                QuatTransformVector(bone.rot, model->bitangents[v], p);
                VectorMA(bitangent, w, p, bitangent);
            }
            VectorNormalize(normal);
            VectorNormalize(tangent);
            VectorNormalize(bitangent);
        }
        int16_t qtangent[4];
        R_TangentFrameToQTangent(tangent, bitangent, normal, qtangent);
        // The model already stores its texture coordinates in the 16-bit form of the batch, so
        // they pass through without R_HalfTruncate.
        SetVertex(out[i], position, qtangent, st[0], st[1]);
    }
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT;
    // Advanced after the loops, which still address their slots from the old counts.
    tess.numIndexes += surf->num_triangles * 3;
    tess.numVertexes += surf->num_vertexes;
}
