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
