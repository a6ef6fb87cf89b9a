/* heatHaze_fp.glsl: the current image, offset by the normal map. */

uniform sampler2D u_CurrentMap;
uniform float u_AlphaThreshold;

IN(smooth) vec2 var_TexCoords;
IN(smooth) float var_Deform;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 normal = NormalInTangentSpace(var_TexCoords);
	vec2 st = clamp(gl_FragCoord.xy / r_FBufSize + normal.xy * var_Deform, 0.0, 1.0);
	outputColor = texture2D(u_CurrentMap, st);
}
