/* cameraEffects_fp.glsl: the finished view graded through the four colour
   grades and brought to the display's gamma. */

uniform sampler2D u_CurrentMap;
uniform sampler3D u_ColorMap;
uniform vec4 u_ColorModulate;
uniform float u_InverseGamma;

IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 original = clamp(texture2D(u_CurrentMap, gl_FragCoord.xy / r_FBufSize), 0.0, 1.0);
	// The four 16-slice grades are stacked along z: texel centres of the first.
	vec3 st = original.rgb * (15.0 / 16.0) + 0.5 / 16.0;
	st.z *= 0.25;
	// The grades after the last one of non-zero weight add nothing and are
	// not read: the default frame has only the first, and reading all four
	// was half of the camera pass. A loop of a uniform count, not a test per
	// grade: a software rasteriser runs the body of an "if" for every pixel
	// and masks the result, but leaves a loop when no pixel goes on.
	int grades = u_ColorModulate.w != 0.0 ? 4 : u_ColorModulate.z != 0.0 ? 3 : u_ColorModulate.y != 0.0 ? 2 : 1;
	vec3 color = u_ColorModulate.x * texture3D(u_ColorMap, st).rgb;
	for (int k = 1; k < grades; k++)
		color += u_ColorModulate[k] * texture3D(u_ColorMap, st + vec3(0.0, 0.0, 0.25 * float(k))).rgb;
	outputColor = vec4(pow(color, vec3(u_InverseGamma)), original.a);
}
