// Walls and floors of the base set. Each draws its diffuse map with the
// surface's lightmap; the stone and tile sets also carry normal (and
// specular) maps in one lit stage.

textures/korvessa/wall_stone
{
	qer_editorimage textures/korvessa/wall_stone_d
	surfaceparm stone
	{
		diffuseMap textures/korvessa/wall_stone_d
		normalMap textures/korvessa/wall_stone_n
	}
}

textures/korvessa/wall_metal
{
	qer_editorimage textures/korvessa/wall_metal
	surfaceparm metalsteps
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/korvessa/wall_metal
		blendfunc filter
	}
}

textures/korvessa/floor_tiles
{
	qer_editorimage textures/korvessa/floor_tiles_d
	{
		diffuseMap textures/korvessa/floor_tiles_d
		normalMap textures/korvessa/floor_tiles_n
		specularMap textures/korvessa/floor_tiles_s
	}
}

textures/korvessa/floor_grate
{
	qer_editorimage textures/korvessa/floor_grate
	surfaceparm metalsteps
	surfaceparm alphashadow
	cull none
	{
		map textures/korvessa/floor_grate
		alphaFunc GE128
		depthWrite
	}
}
