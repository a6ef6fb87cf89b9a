/* heatHaze_fp.glsl: the current image, offset by the normal map. */

uniform sampler2D u_CurrentMap;

IN(smooth) vec2 var_TexCoords;
IN(smooth) float var_Deform;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 normal = NormalInTangentSpace(var_TexCoords);
	vec2 st = gl_FragCoord.xy / r_FBufSize + normal.xy * var_Deform;
	outputColor = vec4(texture2D(u_CurrentMap, clamp(st, 0.0, 1.0)).rgb, var_Color.a);
}
