/* debugShadowMap_fp.glsl: a shadow map's stored distance in red. */

uniform sampler2D u_ShadowMap;

IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 texel = texture2D(u_ShadowMap, var_TexCoords);
#if defined(TEXTURE_RG)
	float first = texel.r;
#else
	float first = texel.a;
#endif
#if defined(ESM) || defined(VSM)
	outputColor = vec4(first, 0.0, 0.0, 1.0);
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
	outputColor = vec4(first, 0.0, 0.0, 1.0);
#else
	// The negative warp is stored negated; its magnitude carries the depth.
	outputColor = vec4(log(abs(texel.b)), 0.0, 0.0, 1.0);
#endif
#else
	discard;
#endif
}
