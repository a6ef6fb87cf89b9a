/* generic_fp.glsl: the colour map times the interpolated colour. */

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
#if defined(USE_DEPTH_FADE)
uniform sampler2D u_DepthMap;
#endif

IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;
#if defined(USE_DEPTH_FADE)
IN(smooth) vec2 var_FadeDepth;
#endif

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_ColorMap, var_TexCoords);
#if defined(USE_ALPHA_TESTING)
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
#endif

#if defined(USE_DEPTH_FADE)
	// Fade out where the surface comes close to what is already drawn.
	float depth = texture2D(u_DepthMap, gl_FragCoord.xy / r_FBufSize).x;
	float sceneDepth = r_zNear / max(1.0 - depth, 1.0e-6);
	float fade = clamp((sceneDepth - var_FadeDepth.x) / max(var_FadeDepth.y, 1.0e-6), 0.0, 1.0);
	color.a *= fade;
#endif

	outputColor = color * var_Color;
}
