// Animated surfaces of the base set: a pulsing light panel driven by a
// function table, and a flickering screen of three frames.

table korvessaPulse { { 0.2, 0.6, 1, 0.6 } }

textures/korvessa/light_panel
{
	qer_editorimage textures/korvessa/light_panel
	surfaceparm nomarks
	{
		map textures/korvessa/light_panel
	}
	{
		map textures/korvessa/light_panel_glow
		blendfunc add
		rgb korvessaPulse[time * 0.5]
	}
}

textures/korvessa/screen
{
	qer_editorimage textures/korvessa/screen_1
	surfaceparm nomarks
	{
		animMap 4 textures/korvessa/screen_1 textures/korvessa/screen_2 textures/korvessa/screen_3
		rgbGen identity
	}
	{
		map textures/korvessa/scanlines
		blendfunc filter
		scroll 0, time * 0.25
	}
}
