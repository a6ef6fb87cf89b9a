/* cameraEffects_fp.glsl: colour grading, modulation and gamma of the
   finished image. */

uniform sampler2D u_CurrentMap;
uniform sampler3D u_ColorMap;
uniform vec4 u_ColorModulate;
uniform float u_DeformMagnitude;
uniform float u_InverseGamma;

IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_CurrentMap, gl_FragCoord.xy / r_FBufSize);
	color = clamp(color, 0.0, 1.0);
	// The grading table, looked up with its texel centres.
	vec3 graded = texture3D(u_ColorMap, color.rgb * (15.0 / 16.0) + 0.5 / 16.0).rgb;
	color.rgb = mix(color.rgb, graded, u_ColorModulate.rgb);
	color.rgb = pow(color.rgb, vec3(u_InverseGamma));
	outputColor = color;
}
