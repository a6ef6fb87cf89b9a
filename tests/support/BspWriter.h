// The map writer under the names the tests use.
#pragma once

#include "tools/bsp/BspWriter.h"

namespace TestSupport {
using Bsp::BSP_CONTENTS_AREAPORTAL;
using Bsp::BSP_CONTENTS_PLAYERCLIP;
using Bsp::BSP_CONTENTS_SOLID;
using Bsp::BSP_CONTENTS_WATER;
using Bsp::BSP_LIGHTMAP_BYTES;
using Bsp::BSP_LIGHTMAP_SIZE;
using Bsp::BSP_LUMPS;
using Bsp::BSP_MST_FLARE;
using Bsp::BSP_MST_FOLIAGE;
using Bsp::BSP_MST_PATCH;
using Bsp::BSP_MST_PLANAR;
using Bsp::BSP_MST_TRIANGLE_SOUP;
using Bsp::BSP_SURF_NODRAW;
using Bsp::BoxRoomMap;
using Bsp::BoxRoomMapWith;
using Bsp::BspBrush;
using Bsp::BspBrushSide;
using Bsp::BspFile;
using Bsp::BspLeaf;
using Bsp::BspModel;
using Bsp::BspNode;
using Bsp::BspPlane;
using Bsp::BspShader;
using Bsp::BspSurface;
using Bsp::BspSurfaceType;
using Bsp::BspVertex;
using Bsp::FogRecord;
using Bsp::LightGridBounds;
using Bsp::LightGridPoint;
using Bsp::LightmapBytes;
using Bsp::LayeredWallsMap;
using Bsp::LitRoomMap;
using Bsp::LitRoomMapWith;
using Bsp::MapBuilder;
using Bsp::TwoAreaMap;
using Bsp::Vec3;
using Bsp::VisibilityLump;
using Bsp::WorldspawnEntity;
} // namespace TestSupport
