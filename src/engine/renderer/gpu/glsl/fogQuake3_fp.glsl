/* fogQuake3_fp.glsl: the fog texture tinted by the fog's colour. */

uniform sampler2D u_ColorMap;

IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() { outputColor = var_Color * texture2D(u_ColorMap, var_TexCoords); }
