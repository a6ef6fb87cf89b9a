/* lighttile_vp.glsl: one point per light tile and layer. */

IN vec2 attr_Position;
IN vec4 attr_TexCoord0;

OUT(smooth) vec2 var_TexCoords;

void main() {
	gl_Position = vec4(attr_Position, 0.0, 1.0);
	var_TexCoords = attr_TexCoord0.st;
}
