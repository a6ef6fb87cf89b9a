// Bezier patch subdivision into grids, and LoD crack stitching between grids.
#include "engine/renderer/world/tr_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// Turns a patch of control points into a triangle grid, then makes neighbouring grids agree along
// their edges. Points and triangles are worked out in two static buffers, s_gridCtrl (row first,
// then column) and s_gridTriangles, and CreateGridSurface copies them into a record, so one grid
// must be finished before the next is begun. Stitching rebuilds a grid with one more line, frees
// the old one and swaps the pointer in its surface, so it needs grids made on the heap.
// R_CopyGridToHunk makes a hunk copy and leaves the source to be freed.
worldVertex_t s_gridCtrl[MAX_GRID_DIM][MAX_GRID_DIM];
worldTriangle_t s_gridTriangles[(MAX_GRID_DIM - 1) * (MAX_GRID_DIM - 1) * 2];
// Has to keep its value from the making of a grid until its release: R_FreeGridSurface hands the
// blocks to Hunk::Free, which matches only the Hunk::AllocZeroed branch of GridAlloc.
bool gridsOnHeap = true;

// Marks a line that may be dropped. A real error does not reach it: spans that bend by less than
// 0.1 are marked flat, so 1 / maxLen stays at about 10 or below.
constexpr float FLAT_ERROR = 999.0f;

// Both branches return cleared memory. CreateGridSurface relies on that for the fields it does not
// set, such as lodFixed, lodStitched and the buffer pointers.
void* GridAlloc(int64_t size) {
    if (gridsOnHeap) return Hunk::AllocZeroed(static_cast<int>(size));
    return R_HunkBytes(size);
}

// Points match within eps in every axis, the float difference widened to double.
bool WithinEach(const vec3_t a, const vec3_t b, double eps) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(static_cast<double>(a[k] - b[k])) > eps) return false;
    }
    return true;
}
bool PointsMatch(const vec3_t a, const vec3_t b) { return WithinEach(a, b, 0.1); }
// Ten times tighter than PointsMatch; StitchEdge uses it to recognise an edge segment of
// practically no length.
bool SamePoint(const vec3_t a, const vec3_t b) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(static_cast<double>(a[k] - b[k])) >= 0.01) return false;
    }
    return true;
}

// Swaps across the diagonal of the square that covers both extents, so leftover cells outside the
// grid move along with it. The caller has to swap width and height itself.
void TransposeGrid(int width, int height) {
    int l = std::max(width, height);
    for (int i = 0; i < l; i++) {
        for (int j = 0; j < i; j++)
            std::swap(s_gridCtrl[i][j], s_gridCtrl[j][i]);
    }
}

// Gives each vertex the normalized sum of the unit normals between neighbouring directions, and a
// q-tangent from the tangents summed alongside. Positions are only read, so the order of the
// vertices does not matter. A grid counts as closed in a direction when each pair of opposite end
// points lies within 1 unit.
void MakeGridNormals(int width, int height) {
    bool wrapWidth = true;
    for (int i = 0; i < height && wrapWidth; i++) {
        if (DistanceSquared(s_gridCtrl[i][0].xyz, s_gridCtrl[i][width - 1].xyz) > 1.0f) wrapWidth = false;
    }
    bool wrapHeight = true;
    for (int i = 0; i < width && wrapHeight; i++) {
        if (DistanceSquared(s_gridCtrl[0][i].xyz, s_gridCtrl[height - 1][i].xyz) > 1.0f) wrapHeight = false;
    }
    // Listed in order around the vertex, so that entries k and k + 1 span one wedge and the cross
    // products below all turn the same way.
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    for (int r = 0; r < height; r++) {
        for (int c = 0; c < width; c++) {
            worldVertex_t& dv = s_gridCtrl[r][c];
            vec3_t around[8];
            const float* aroundSt[8] = {};
            bool good[8] = {};
            for (int k = 0; k < 8; k++) {
                // Looks up to three steps out, because patches may have coincident points: a
                // neighbour at zero distance gives no direction, so the next one along is tried.
                // Running off an open edge leaves the direction unused.
                for (int dist = 1; dist <= 3; dist++) {
                    int x = c + neighbors[k][0] * dist;
                    int y = r + neighbors[k][1] * dist;
                    // The last column repeats the first, so wrapping skips the copy: with width 9,
                    // x = -1 becomes 7 and x = 9 becomes 1.
                    if (wrapWidth) {
                        if (x < 0)
                            x = width - 1 + x;
                        else if (x >= width)
                            x = 1 + x - width;
                    }
                    if (wrapHeight) {
                        if (y < 0)
                            y = height - 1 + y;
                        else if (y >= height)
                            y = 1 + y - height;
                    }
                    // Also catches a step that is still outside after wrapping, as can happen on
                    // very narrow grids: width 3 turns x = -3 into -1.
                    if (x < 0 || x >= width || y < 0 || y >= height) break;
                    vec3_t d;
                    VectorSubtract(s_gridCtrl[y][x].xyz, dv.xyz, d);
                    if (VectorNormalize(d) == 0) continue;
                    VectorCopy(d, around[k]);
                    aroundSt[k] = s_gridCtrl[y][x].st;
                    good[k] = true;
                    break;
                }
            }
            vec3_t sum = {0, 0, 0}, tangentSum = {0, 0, 0}, binormalSum = {0, 0, 0};
            bool any = false;
            for (int k = 0; k < 8; k++) {
                // The mask closes the circle, pairing direction 7 with direction 0. A wedge needs
                // both of its directions, so a corner of an open grid is left with the wedges that
                // lie inside the grid.
                int k2 = (k + 1) & 7;
                if (!good[k] || !good[k2]) continue;
                vec3_t normal;
                CrossProduct(around[k2], around[k], normal);
                if (VectorNormalize(normal) == 0) continue;
                VectorAdd(normal, sum, sum);
                any = true;
                vec3_t p1, p2, tangent, binormal;
                VectorAdd(dv.xyz, around[k], p1);
                VectorAdd(dv.xyz, around[k2], p2);
                R_CalcTriangleTangents(tangent, binormal, dv.xyz, p1, p2, dv.st, aroundSt[k], aroundSt[k2]);
                VectorAdd(tangent, tangentSum, tangentSum);
                VectorAdd(binormal, binormalSum, binormalSum);
            }
            // A vertex without a usable wedge, as in a fully collapsed grid, gets straight up
            // instead of a zero normal.
            if (any)
                VectorNormalize(sum);
            else
                VectorSet(sum, 0, 0, 1);
            VectorCopy(sum, dv.normal);
            R_TangentFrameToQTangent(tangentSum, binormalSum, dv.normal, dv.qtangent);
        }
    }
}

// Copies the working buffers into five blocks of their own. Width, height and numTriangles must
// describe what the buffers hold now, so R_MakeGridTriangles and MakeGridNormals have to run
// first.
gridSurface_t* CreateGridSurface(int width, int height, const float errorTable[2][MAX_GRID_DIM], int numTriangles) {
    auto* grid = static_cast<gridSurface_t*>(GridAlloc(sizeof(gridSurface_t)));
    grid->widthLodError = static_cast<float*>(GridAlloc(static_cast<int64_t>(width) * sizeof(float)));
    grid->heightLodError = static_cast<float*>(GridAlloc(static_cast<int64_t>(height) * sizeof(float)));
    grid->triangles =
        static_cast<worldTriangle_t*>(GridAlloc(static_cast<int64_t>(numTriangles) * sizeof(worldTriangle_t)));
    grid->verts = static_cast<worldVertex_t*>(GridAlloc(static_cast<int64_t>(width) * height * sizeof(worldVertex_t)));
    memcpy(grid->widthLodError, errorTable[0], width * sizeof(float));
    memcpy(grid->heightLodError, errorTable[1], height * sizeof(float));
    memcpy(grid->triangles, s_gridTriangles, numTriangles * sizeof(worldTriangle_t));
    grid->numTriangles = numTriangles;
    grid->width = width;
    grid->height = height;
    grid->numVerts = width * height;
    grid->surfaceType = SF_GRID;
    VectorSet(grid->bounds[0], 99999, 99999, 99999);
    VectorSet(grid->bounds[1], -99999, -99999, -99999);
    for (int r = 0; r < height; r++) {
        for (int c = 0; c < width; c++) {
            worldVertex_t& v = grid->verts[r * width + c];
            v = s_gridCtrl[r][c];
            AddPointToBounds(v.xyz, grid->bounds[0], grid->bounds[1]);
        }
    }
    for (int k = 0; k < 3; k++)
        grid->origin[k] = (grid->bounds[0][k] + grid->bounds[1][k]) * 0.5f;
    // Half the diagonal of the box, which makes a sphere around the box rather than the tightest
    // one around the points. It also becomes the first LoD sphere; InsertLine puts the older one
    // back after a rebuild.
    vec3_t d;
    VectorSubtract(grid->bounds[0], grid->origin, d);
    grid->radius = VectorLength(d);
    VectorCopy(grid->origin, grid->lodOrigin);
    grid->lodRadius = grid->radius;
    return grid;
}

} // namespace

void R_SetGridsOnHeap(bool onHeap) { gridsOnHeap = onHeap; }

// Halfway between two vertices; colours are averaged in whole numbers and round down. The normal
// and q-tangent of "out" are left alone, so callers first fill it with a whole vertex, and
// MakeGridNormals writes the final ones.
void R_LerpGridVertex(const worldVertex_t& a, const worldVertex_t& b, worldVertex_t& out) {
    for (int k = 0; k < 3; k++)
        out.xyz[k] = (a.xyz[k] + b.xyz[k]) * 0.5f;
    for (int k = 0; k < 2; k++) {
        out.st[k] = (a.st[k] + b.st[k]) * 0.5f;
        out.lightmap[k] = (a.lightmap[k] + b.lightmap[k]) * 0.5f;
    }
    for (int k = 0; k < 4; k++)
        out.color[k] = static_cast<uint8_t>((a.color[k] + b.color[k]) / 2);
}

// Two triangles per cell, with indexes counted from the grid's own first vertex. A 3 x 3 grid
// gives 8 triangles, the first two being 0, 3, 1 and 1, 3, 4. The facing flags start at 0.
int R_MakeGridTriangles(int width, int height) {
    int n = 0;
    for (int r = 0; r < height - 1; r++) {
        for (int c = 0; c < width - 1; c++) {
            int v = r * width + c;
            s_gridTriangles[n++] = {{v, v + width, v + 1}, 0};
            s_gridTriangles[n++] = {{v + 1, v + width, v + width + 1}, 0};
        }
    }
    return n;
}

// Width and height must be odd and at most MAX_GRID_DIM: each curve spans three points and shares
// its ends with the next. Splitting adds two columns at a time and so keeps the size odd.
gridSurface_t* R_SubdividePatchToGrid(int width, int height, const worldVertex_t* points) {
    float subdivisions = R_WorldLoadSettings().subdivisions;
    for (int r = 0; r < height; r++) {
        for (int c = 0; c < width; c++)
            s_gridCtrl[r][c] = points[r * width + c];
    }
    float errorTable[2][MAX_GRID_DIM] = {};
    // Columns are handled first, then the transposed grid goes through the same code for its rows.
    // The second transpose restores the orientation, leaving table 0 for columns and table 1 for
    // rows.
    for (int dir = 0; dir < 2; dir++) {
        for (float& e : errorTable[dir])
            e = 0;
        for (int j = 0; j + 2 < width; j += 2) {
            float maxLenSq = 0;
            // Compares the middle of the curve, (a + 2b + c) / 4, with the chord from a to c and
            // keeps the largest distance across it over all rows. Points (0,0), (32,32), (64,0)
            // have their middle at (32,16), which is 16 off the chord.
            for (int r = 0; r < height; r++) {
                vec3_t mid, dir3, d, proj;
                for (int k = 0; k < 3; k++)
                    mid[k] =
                        (s_gridCtrl[r][j].xyz[k] + s_gridCtrl[r][j + 1].xyz[k] * 2.0f + s_gridCtrl[r][j + 2].xyz[k]) *
                        0.25f;
                VectorSubtract(s_gridCtrl[r][j + 2].xyz, s_gridCtrl[r][j].xyz, dir3);
                VectorNormalize(dir3);
                VectorSubtract(mid, s_gridCtrl[r][j].xyz, d);
                VectorScale(dir3, DotProduct(d, dir3), proj);
                VectorSubtract(d, proj, proj);
                maxLenSq = std::max(maxLenSq, VectorLengthSquared(proj));
            }
            float maxLen = std::sqrt(maxLenSq);
            // 0.01 is a squared length, so a span that bends by less than 0.1 in all rows counts
            // as straight. This test also keeps the divisions below away from zero.
            if (maxLenSq < 0.01f) {
                errorTable[dir][j + 1] = FLAT_ERROR;
                continue;
            }
            // A span stays whole when it is close enough to its chord, or when two more columns
            // would not fit the working grid. Its error is the inverse of the distance, so flatter
            // spans get larger values.
            if (width + 2 > MAX_GRID_DIM || maxLen <= subdivisions) {
                errorTable[dir][j + 1] = 1.0f / maxLen;
                continue;
            }
            // Splits the span in two. With subdivisions at 4, the example that is 16 off goes from
            // 3 to 5 columns and column 2 gets 1 / 16. Its left half, (0,0), (16,16), (32,16), has
            // its middle at (16,12), about 3.6 off the chord, and is kept with an error of about
            // 0.28 in column 1.
            errorTable[dir][j + 2] = 1.0f / maxLen;
            width += 2;
            for (int r = 0; r < height; r++) {
                worldVertex_t prev, next, mid;
                prev = s_gridCtrl[r][j];
                next = s_gridCtrl[r][j];
                R_LerpGridVertex(s_gridCtrl[r][j], s_gridCtrl[r][j + 1], prev);
                R_LerpGridVertex(s_gridCtrl[r][j + 1], s_gridCtrl[r][j + 2], next);
                mid = prev;
                R_LerpGridVertex(prev, next, mid);
                // Width has already grown, so this opens a gap of two by moving the columns from
                // the right end inwards; the other direction would overwrite columns not yet
                // moved. The old control column j + 1 is then replaced by the three new ones.
                for (int k = width - 1; k > j + 3; k--)
                    s_gridCtrl[r][k] = s_gridCtrl[r][k - 2];
                s_gridCtrl[r][j + 1] = prev;
                s_gridCtrl[r][j + 2] = mid;
                s_gridCtrl[r][j + 3] = next;
            }
            // The first half may need more splitting.
            j -= 2;
        }
        TransposeGrid(width, height);
        std::swap(width, height);
    }

    // Odd points onto the curve: the middle of each span.
    for (int c = 0; c < width; c++) {
        // The two averages amount to (previous + 2 * current + next) / 4: heights 0, 16, 16 put
        // the middle point at 12. Even points already lie on the curve. Only even neighbours are
        // read here, so working in place is sound, and the odd size guarantees that r + 1 exists.
        for (int r = 1; r < height; r += 2) {
            worldVertex_t a = s_gridCtrl[r][c], b = s_gridCtrl[r][c];
            R_LerpGridVertex(s_gridCtrl[r][c], s_gridCtrl[r + 1][c], a);
            R_LerpGridVertex(s_gridCtrl[r][c], s_gridCtrl[r - 1][c], b);
            R_LerpGridVertex(a, b, s_gridCtrl[r][c]);
        }
    }
    for (int r = 0; r < height; r++) {
        for (int c = 1; c < width; c += 2) {
            worldVertex_t a = s_gridCtrl[r][c], b = s_gridCtrl[r][c];
            R_LerpGridVertex(s_gridCtrl[r][c], s_gridCtrl[r][c + 1], a);
            R_LerpGridVertex(s_gridCtrl[r][c], s_gridCtrl[r][c - 1], b);
            R_LerpGridVertex(a, b, s_gridCtrl[r][c]);
        }
    }

    // Straight columns, then rows, add nothing.
    for (int i = 1; i < width - 1; i++) {
        // Flat marks are set on odd columns only. The even column that slides into place i
        // therefore needs no test, and the loop may step past it after the removal.
        if (errorTable[0][i] != FLAT_ERROR) continue;
        for (int j = i + 1; j < width; j++) {
            for (int r = 0; r < height; r++)
                s_gridCtrl[r][j - 1] = s_gridCtrl[r][j];
            errorTable[0][j - 1] = errorTable[0][j];
        }
        width--;
    }
    for (int i = 1; i < height - 1; i++) {
        if (errorTable[1][i] != FLAT_ERROR) continue;
        for (int j = i + 1; j < height; j++) {
            for (int c = 0; c < width; c++)
                s_gridCtrl[j - 1][c] = s_gridCtrl[j][c];
            errorTable[1][j - 1] = errorTable[1][j];
        }
        height--;
    }

    // Rows become the longer direction.
    if (height > width) {
        // Transposing alone would mirror the grid and turn its triangles over. Reversing each row
        // afterwards makes the whole a rotation, which keeps the facing.
        TransposeGrid(width, height);
        float turned[2][MAX_GRID_DIM] = {};
        for (int i = 0; i < width; i++)
            turned[1][i] = errorTable[0][i];
        // Old rows become columns in reverse order, so their errors are reversed too: with height
        // 5, the error of row 1 moves to column 3. Height is still the old one here, as the swap
        // comes later.
        for (int i = 0; i < height; i++)
            turned[0][i] = errorTable[1][height - 1 - i];
        memcpy(errorTable, turned, sizeof(turned));
        std::swap(width, height);
        for (int r = 0; r < height; r++) {
            for (int c = 0; c < width / 2; c++)
                std::swap(s_gridCtrl[r][c], s_gridCtrl[r][width - 1 - c]);
        }
    }

    int numTriangles = R_MakeGridTriangles(width, height);
    MakeGridNormals(width, height);
    return CreateGridSurface(width, height, errorTable, numTriangles);
}

// Only for grids made while gridsOnHeap was set. The record goes last, since the other pointers
// are read from it.
void R_FreeGridSurface(gridSurface_t* grid) {
    Hunk::Free(grid->widthLodError);
    Hunk::Free(grid->heightLodError);
    Hunk::Free(grid->triangles);
    Hunk::Free(grid->verts);
    Hunk::Free(grid);
}

// The plain record copy still points into the source's arrays, so all four pointers are replaced
// before the contents are copied. The source is not freed; that stays with the caller.
gridSurface_t* R_CopyGridToHunk(const gridSurface_t* grid) {
    auto* copy = R_HunkArray<gridSurface_t>(1);
    *copy = *grid;
    copy->widthLodError = R_HunkArray<float>(grid->width);
    copy->heightLodError = R_HunkArray<float>(grid->height);
    copy->triangles = R_HunkArray<worldTriangle_t>(grid->numTriangles);
    copy->verts = R_HunkArray<worldVertex_t>(grid->numVerts);
    memcpy(copy->widthLodError, grid->widthLodError, grid->width * sizeof(float));
    memcpy(copy->heightLodError, grid->heightLodError, grid->height * sizeof(float));
    memcpy(copy->triangles, grid->triangles, grid->numTriangles * sizeof(worldTriangle_t));
    memcpy(copy->verts, grid->verts, grid->numVerts * sizeof(worldVertex_t));
    return copy;
}

namespace {

// Compares the interior points of one edge with each other. The two ends are left out, so an edge
// that merely closes on itself does not count. Stitching and error sharing skip edges that do, as
// a match by position would be ambiguous there.
bool HasMergedPoints(const gridSurface_t* grid, int offset, int count, int stride) {
    for (int i = 1; i < count - 1; i++) {
        for (int j = i + 1; j < count - 1; j++) {
            if (PointsMatch(grid->verts[offset + i * stride].xyz, grid->verts[offset + j * stride].xyz)) return true;
        }
    }
    return false;
}

} // namespace

// The offset is the row's first vertex, such as (height - 1) * width for the last row.
bool R_GridRowHasMergedPoints(const gridSurface_t* grid, int offset) {
    return HasMergedPoints(grid, offset, grid->width, 1);
}

// The offset is the column's place in the first row; the next points follow a grid width apart.
bool R_GridColumnHasMergedPoints(const gridSurface_t* grid, int offset) {
    return HasMergedPoints(grid, offset, grid->height, grid->width);
}

namespace {

// Shared by column and row insertion: the grid transposed when rows are asked
// for, so one routine inserts a column.
gridSurface_t* InsertLine(gridSurface_t* grid, bool rows, int at, int along, const vec3_t point, float lodError) {
    int width = rows ? grid->height : grid->width;
    int height = rows ? grid->width : grid->height;
    // A full grid is returned as null and left untouched, still owned by the caller. In the other
    // case the old grid is freed, and pointers into it are no longer valid.
    if (width + 1 > MAX_GRID_DIM) return nullptr;
    vec3_t p;
    VectorCopy(point, p);
    auto vert = [&](int r, int c) -> const worldVertex_t& {
        return rows ? grid->verts[c * grid->width + r] : grid->verts[r * grid->width + c];
    };
    const float* lineErrors = rows ? grid->heightLodError : grid->widthLodError;
    const float* crossErrors = rows ? grid->widthLodError : grid->heightLodError;
    float errorTable[2][MAX_GRID_DIM] = {};
    // "old" trails "c" by one after the new column. Inserting at 2 into 5 columns keeps 0 and 1,
    // makes a new 2 and moves the old 2, 3 and 4 to 3, 4 and 5. "at" must lie between 1 and width
    // - 1, because both neighbours are read.
    for (int c = 0, old = 0; c < width + 1; c++) {
        if (c == at) {
            for (int r = 0; r < height; r++) {
                s_gridCtrl[r][c] = vert(r, at - 1);
                R_LerpGridVertex(vert(r, at - 1), vert(r, at), s_gridCtrl[r][c]);
                // The other rows get the plain midpoint; only the row on the shared edge takes the
                // neighbour's exact point, which is what closes the crack.
                if (r == along) VectorCopy(p, s_gridCtrl[r][c].xyz);
            }
            errorTable[0][c] = lodError;
            continue;
        }
        for (int r = 0; r < height; r++)
            s_gridCtrl[r][c] = vert(r, old);
        errorTable[0][c] = lineErrors[old];
        old++;
    }
    width++;
    for (int r = 0; r < height; r++)
        errorTable[1][r] = crossErrors[r];
    // The working grid was filled sideways for a row, so it is turned back here together with its
    // error tables.
    if (rows) {
        TransposeGrid(width, height);
        std::swap(width, height);
        for (int i = 0; i < MAX_GRID_DIM; i++)
            std::swap(errorTable[0][i], errorTable[1][i]);
    }
    int numTriangles = R_MakeGridTriangles(width, height);
    MakeGridNormals(width, height);
    // The added point could change the box and with it the sphere that CreateGridSurface derives.
    // SameLodGroup compares these values exactly, so the old ones are carried over to keep the
    // grid in its group.
    vec3_t lodOrigin;
    VectorCopy(grid->lodOrigin, lodOrigin);
    float lodRadius = grid->lodRadius;
    R_FreeGridSurface(grid);
    gridSurface_t* made = CreateGridSurface(width, height, errorTable, numTriangles);
    VectorCopy(lodOrigin, made->lodOrigin);
    made->lodRadius = lodRadius;
    return made;
}

} // namespace

gridSurface_t* R_InsertGridColumn(gridSurface_t* grid, int column, int row, const vec3_t point, float lodError) {
    return InsertLine(grid, false, column, row, point, lodError);
}

gridSurface_t* R_InsertGridRow(gridSurface_t* grid, int row, int column, const vec3_t point, float lodError) {
    return InsertLine(grid, true, row, column, point, lodError);
}

namespace {

// Valid only for surfaces that pass IsGrid: the cast relies on surfaceType being the first member
// of the record. Call it again after a stitch, since the grid may have been replaced.
gridSurface_t* GridOf(bspSurface_t* surfaces, int num) { return reinterpret_cast<gridSurface_t*>(surfaces[num].data); }

// One edge of grid 1 (first/last row or column) walked forward or backward
// against grid 2's edges; true when it closed a crack.
bool StitchEdge(bspSurface_t* surfaces, int grid2num, const gridSurface_t* grid1, bool alongRows, bool backward) {
    gridSurface_t* grid2 = GridOf(surfaces, grid2num);
    int length1 = alongRows ? grid1->width : grid1->height;
    int stride1 = alongRows ? 1 : grid1->width;
    const float* errors1 = alongRows ? grid1->widthLodError : grid1->heightLodError;
    for (int n = 0; n < 2; n++) {
        int offset1 = alongRows ? (n ? (grid1->height - 1) * grid1->width : 0) : (n ? grid1->width - 1 : 0);
        if (alongRows ? R_GridRowHasMergedPoints(grid1, offset1) : R_GridColumnHasMergedPoints(grid1, offset1))
            continue;
        // Takes every second point, so that a and b enclose the middle point m. The limits keep k
        // + 2 * step on the edge: with 5 points, k is 0 and 2 forwards, 4 and 2 backwards. Walking
        // backwards finds edges that run the other way in grid 2.
        for (int k = backward ? length1 - 1 : 0; backward ? k > 1 : k < length1 - 2; k += backward ? -2 : 2) {
            int step = backward ? -1 : 1;
            const float* a = grid1->verts[offset1 + k * stride1].xyz;
            const float* b = grid1->verts[offset1 + (k + 2 * step) * stride1].xyz;
            const float* m = grid1->verts[offset1 + (k + step) * stride1].xyz;
            float e = errors1[k + step];
            // Grid 2's rows get a column, its columns a row.
            for (int rowsOf2 = 1; rowsOf2 >= 0; rowsOf2--) {
                // Rules out a full grid before the insertion, so the pointer used below is not
                // null.
                if ((rowsOf2 ? grid2->width : grid2->height) >= MAX_GRID_DIM) continue;
                int length2 = rowsOf2 ? grid2->width : grid2->height;
                int stride2 = rowsOf2 ? 1 : grid2->width;
                for (int side = 0; side < 2; side++) {
                    int line = side ? (rowsOf2 ? grid2->height - 1 : grid2->width - 1) : 0;
                    int offset2 = rowsOf2 ? line * grid2->width : line;
                    for (int l = 0; l < length2 - 1; l++) {
                        const float* x = grid2->verts[offset2 + l * stride2].xyz;
                        const float* y = grid2->verts[offset2 + (l + 1) * stride2].xyz;
                        // A crack is a segment of grid 2 that joins a and b directly, while grid 1
                        // has m between them. With grid 1 at 0, 8, 16 and grid 2 at 0, 16, the
                        // point at 8 is inserted. Segments of no length are passed over.
                        if (!PointsMatch(a, x) || !PointsMatch(b, y) || SamePoint(x, y)) continue;
                        gridSurface_t* made = rowsOf2 ? R_InsertGridColumn(grid2, l + 1, line, m, e)
                                                      : R_InsertGridRow(grid2, l + 1, line, m, e);
                        // The changed grid has new edge points that its neighbours may lack, so it
                        // must be visited again by R_StitchAllPatches.
                        made->lodStitched = 0;
                        surfaces[grid2num].data = &made->surfaceType;
                        // Returns at once, since grid2 now points to freed memory, and so does
                        // grid1 when both are the same surface.
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

// Exact comparison is intended: the values are carried over unchanged when a grid is rebuilt.
bool SameLodGroup(const gridSurface_t* a, const gridSurface_t* b) {
    return a->lodRadius == b->lodRadius && a->lodOrigin[0] == b->lodOrigin[0] && a->lodOrigin[1] == b->lodOrigin[1] &&
           a->lodOrigin[2] == b->lodOrigin[2];
}

bool IsGrid(const bspSurface_t& s) { return s.data && *s.data == SF_GRID; }

// The numbers of the grid surfaces, in order. Stitching swaps a grid for a
// wider one but never makes or ends one, so the list holds through a pass;
// walking it spares reading every other surface's record once per grid
// (measured: most of the stitching of a map of 24,640 faces and 64 patches).
std::vector<int> GridNumbers(const bspSurface_t* surfaces, int numSurfaces) {
    std::vector<int> grids;
    for (int i = 0; i < numSurfaces; i++)
        if (IsGrid(surfaces[i])) grids.push_back(i);
    return grids;
}

// Grids whose boxes lie more than 0.1 apart share no point: a cheap test
// that spares the edge searches between most pairs of one LoD group.
bool BoundsWithinMatch(const gridSurface_t* a, const gridSurface_t* b) {
    for (int k = 0; k < 3; k++) {
        if (static_cast<double>(a->bounds[0][k] - b->bounds[1][k]) > 0.1) return false;
        if (static_cast<double>(b->bounds[0][k] - a->bounds[1][k]) > 0.1) return false;
    }
    return true;
}

bool MayShareEdges(const gridSurface_t* a, const gridSurface_t* b) {
    return SameLodGroup(a, b) && BoundsWithinMatch(a, b);
}

} // namespace

// Closes at most one crack per call, so callers repeat it until it returns 0.
int R_StitchPatchCracks(bspSurface_t* surfaces, int grid1num, int grid2num) {
    // Grid 1 is read once: a stitch ends the call, and may free it when it is grid 2.
    const gridSurface_t* grid1 = GridOf(surfaces, grid1num);
    if (StitchEdge(surfaces, grid2num, grid1, true, false)) return 1;
    if (StitchEdge(surfaces, grid2num, grid1, false, false)) return 1;
    if (StitchEdge(surfaces, grid2num, grid1, true, true)) return 1;
    if (StitchEdge(surfaces, grid2num, grid1, false, true)) return 1;
    return 0;
}

int R_StitchAllPatches(bspSurface_t* surfaces, int numSurfaces) {
    const std::vector<int> grids = GridNumbers(surfaces, numSurfaces);
    int numStitches = 0;
    bool marked;
    // Passes repeat until no grid is left unstitched, because widening a grid clears its flag,
    // even behind the current position. This ends: each stitch adds a line, and no grid grows past
    // MAX_GRID_DIM.
    do {
        marked = false;
        for (int i : grids) {
            if (GridOf(surfaces, i)->lodStitched) continue;
            GridOf(surfaces, i)->lodStitched = 1;
            marked = true;
            for (int j : grids) {
                // Both grids are looked up again on each round, as the last stitch may have
                // replaced either; j may equal i, which stitches a grid to itself.
                while (MayShareEdges(GridOf(surfaces, i), GridOf(surfaces, j)) && R_StitchPatchCracks(surfaces, i, j))
                    numStitches++;
            }
        }
    } while (marked);
    return numStitches;
}

namespace {

// Copies grid 1's error of every interior edge point that grid 2 shares into
// grid 2's error table; true when any point was shared.
bool ShareLodErrors(const gridSurface_t* grid1, gridSurface_t* grid2) {
    bool touched = false;
    // Looks for the point on all four edges of grid 2, since a row of one grid may meet a column
    // of the other. The error belongs to a whole line, so one shared edge point changes the LoD of
    // that entire column or row.
    auto shareWith = [&](const float* point, float error) {
        for (int m = 0; m < 2; m++) {
            int offset2 = m ? (grid2->height - 1) * grid2->width : 0;
            if (R_GridRowHasMergedPoints(grid2, offset2)) continue;
            for (int l = 1; l < grid2->width - 1; l++) {
                if (!PointsMatch(point, grid2->verts[offset2 + l].xyz)) continue;
                grid2->widthLodError[l] = error;
                touched = true;
            }
        }
        for (int m = 0; m < 2; m++) {
            int offset2 = m ? grid2->width - 1 : 0;
            if (R_GridColumnHasMergedPoints(grid2, offset2)) continue;
            for (int l = 1; l < grid2->height - 1; l++) {
                if (!PointsMatch(point, grid2->verts[offset2 + l * grid2->width].xyz)) continue;
                grid2->heightLodError[l] = error;
                touched = true;
            }
        }
    };
    for (int n = 0; n < 2; n++) {
        int offset1 = n ? (grid1->height - 1) * grid1->width : 0;
        if (R_GridRowHasMergedPoints(grid1, offset1)) continue;
        for (int k = 1; k < grid1->width - 1; k++)
            shareWith(grid1->verts[offset1 + k].xyz, grid1->widthLodError[k]);
    }
    for (int n = 0; n < 2; n++) {
        int offset1 = n ? grid1->width - 1 : 0;
        if (R_GridColumnHasMergedPoints(grid1, offset1)) continue;
        for (int k = 1; k < grid1->height - 1; k++)
            shareWith(grid1->verts[offset1 + k * grid1->width].xyz, grid1->heightLodError[k]);
    }
    return touched;
}

// The sharing recurses into every grid that took errors; an explicit stack
// keeps the order of the recursion without its depth.
// Frames walk the list of grid numbers: "start" is the place in it of the
// first grid after grid 1.
void FixSharedPatchLodErrors(bspSurface_t* surfaces, const std::vector<int>& grids, size_t start,
                             gridSurface_t* first) {
    struct Frame {
        gridSurface_t* grid1;
        size_t next;
    };
    std::vector<Frame> stack = {{first, start}};
    while (!stack.empty()) {
        // This reference must not be used after the push_back below, which may move the frames.
        // The place in the list is therefore advanced before anything is pushed.
        Frame& f = stack.back();
        if (f.next >= grids.size()) {
            stack.pop_back();
            continue;
        }
        gridSurface_t* grid2 = GridOf(surfaces, grids[f.next++]);
        // Grids marked 2 have already given or taken their errors and are not changed again. This
        // also keeps a grid from meeting itself and bounds the stack by the number of grids.
        if (grid2->lodFixed == 2 || !MayShareEdges(f.grid1, grid2)) continue;
        if (!ShareLodErrors(f.grid1, grid2)) continue;
        grid2->lodFixed = 2;
        // The new frame starts from the same place as the first one, not behind grid2, so it also
        // reaches grids that its parent passed over.
        stack.push_back({grid2, start});
    }
}

} // namespace

void R_FixAllSharedPatchLodErrors(bspSurface_t* surfaces, int numSurfaces) {
    const std::vector<int> grids = GridNumbers(surfaces, numSurfaces);
    // The first unfixed grid of a connected set imposes its errors on the others. Starting at n +
    // 1 is enough, because all grids before it are marked by then.
    for (size_t n = 0; n < grids.size(); n++) {
        gridSurface_t* grid = GridOf(surfaces, grids[n]);
        if (grid->lodFixed) continue;
        grid->lodFixed = 2;
        FixSharedPatchLodErrors(surfaces, grids, n + 1, grid);
    }
}

// Call it only while the surfaces still point to heap grids; hunk copies must not reach
// Hunk::Free. Clearing the pointer makes IsGrid fail, so a second call does nothing for these
// surfaces.
void R_FreeHeapGrids(bspSurface_t* surfaces, int numSurfaces) {
    for (int i = 0; i < numSurfaces; i++) {
        if (!IsGrid(surfaces[i])) continue;
        R_FreeGridSurface(GridOf(surfaces, i));
        surfaces[i].data = nullptr;
    }
}
