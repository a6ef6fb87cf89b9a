// The sky of the base set: a cube map, a sun for the world's light and a
// slowly drifting cloud layer.

textures/korvessa/sky_dusk
{
	qer_editorimage env/korvessa/dusk_up
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	q3map_sun 1 0.85 0.7 120 35 40
	skyparms env/korvessa/dusk 512 -
	{
		map textures/korvessa/clouds
		blendfunc add
		tcMod scroll 0.01 0.004
		tcMod scale 3 3
	}
}
