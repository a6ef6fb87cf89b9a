// The renderer's own materials: the flare, the sun and the three lights
// that stand in when a light names no material of its own. Each light gets
// the fall-off "lights/squarelight1a" in front of its round projection.

flareShader
{
	cull none
	{
		map gfx/korvessa/flare
		blendfunc add
		rgbGen vertex
	}
}

sun
{
	cull none
	{
		map gfx/korvessa/sun
		blendfunc add
	}
}

lights/defaultPointLight
{
	{
		map lights/korvessa/round
		colored
		zeroClamp
	}
}

lights/defaultProjectedLight
{
	{
		map lights/korvessa/round
		colored
		zeroClamp
	}
}

lights/defaultDynamicLight
{
	{
		map lights/korvessa/round
		colored
		zeroClamp
	}
}
