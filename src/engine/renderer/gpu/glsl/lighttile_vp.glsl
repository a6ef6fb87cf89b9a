/* lighttile_vp.glsl: one point per light tile, at the tile's place in the
   tile texture, passing the tile's centre on the screen. */

IN vec2 attr_Position;
IN vec4 attr_TexCoord0;

OUT(smooth) vec2 vTexCoord;

void main() {
	gl_Position = vec4(attr_Position, 0.0, 1.0);
	gl_PointSize = 1.0;
	vTexCoord = attr_TexCoord0.st;
}
