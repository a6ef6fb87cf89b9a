// The plaza's own materials, drawn with the base package's pictures.

textures/solid
{
	qer_editorimage textures/korvessa/wall_stone_d
	surfaceparm stone
	{
		diffuseMap textures/korvessa/wall_stone_d
		normalMap textures/korvessa/wall_stone_n
	}
}

// The rooms' inner walls, floors and ceilings, lit by the map's lightmap.
textures/wall
{
	qer_editorimage textures/korvessa/wall_stone_d
	surfaceparm stone
	{
		diffuseMap textures/korvessa/wall_stone_d
		normalMap textures/korvessa/wall_stone_n
	}
}

// The bump on the floor, lit by the light grid.
textures/curve
{
	qer_editorimage textures/korvessa/floor_tiles_d
	{
		diffuseMap textures/korvessa/floor_tiles_d
		normalMap textures/korvessa/floor_tiles_n
	}
}

// Floors: tiles under the lightmap.
textures/floor
{
	qer_editorimage textures/korvessa/floor_tiles_d
	surfaceparm stone
	{
		diffuseMap textures/korvessa/floor_tiles_d
		normalMap textures/korvessa/floor_tiles_n
	}
}

// Ceilings: brushed metal.
textures/ceiling
{
	qer_editorimage textures/korvessa/wall_metal
	surfaceparm metalsteps
	{
		diffuseMap textures/korvessa/wall_metal
	}
}

// The low fog over the east room's floor.
textures/fog
{
	qer_editorimage textures/korvessa/clouds
	surfaceparm trans
	surfaceparm nonsolid
	surfaceparm fog
	surfaceparm nolightmap
	fogparms ( 0.55 0.6 0.7 ) 384
}
