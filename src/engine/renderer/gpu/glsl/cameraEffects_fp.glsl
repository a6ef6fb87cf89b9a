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
	vec3 color = u_ColorModulate.x * texture3D(u_ColorMap, st).rgb;
	color += u_ColorModulate.y * texture3D(u_ColorMap, st + vec3(0.0, 0.0, 0.25)).rgb;
	color += u_ColorModulate.z * texture3D(u_ColorMap, st + vec3(0.0, 0.0, 0.5)).rgb;
	color += u_ColorModulate.w * texture3D(u_ColorMap, st + vec3(0.0, 0.0, 0.75)).rgb;
	outputColor = vec4(pow(color, vec3(u_InverseGamma)), original.a);
}
