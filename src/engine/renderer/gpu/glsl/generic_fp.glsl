/* generic_fp.glsl: the colour map, alpha-tested on its own alpha, faded near
   the scene's depth, times the vertex colour. */

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
#if defined(USE_DEPTH_FADE) || defined(USE_VERTEX_SPRITE)
uniform sampler2D u_DepthMap;
#endif

IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;
#if defined(USE_DEPTH_FADE) || defined(USE_VERTEX_SPRITE)
IN(smooth) vec2 var_FadeDepth;
#endif

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_ColorMap, var_TexCoords);

#if defined(USE_ALPHA_TESTING)
	// 1.0 keeps alpha > 0, 0.5 keeps alpha > 0.5, -1.5 keeps alpha < 0.5.
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
#endif

#if defined(USE_DEPTH_FADE) || defined(USE_VERTEX_SPRITE)
	float sceneDepth = texture2D(u_DepthMap, gl_FragCoord.xy / r_FBufSize).x;
	float fadeDepth = 0.5 * var_FadeDepth.x / var_FadeDepth.y + 0.5;
	color.a *= smoothstep(gl_FragCoord.z, fadeDepth, sceneDepth);
#endif

	color *= var_Color;
	outputColor = color;
}
