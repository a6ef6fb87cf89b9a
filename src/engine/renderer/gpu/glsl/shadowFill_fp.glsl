/* shadowFill_fp.glsl: the shadow map's texel of one caster fragment, in the
   layout of the shadow technique; alpha-tested casters cast the shadow of
   their opaque part only. */

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
uniform vec3 u_LightOrigin;
uniform float u_LightRadius;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

// One-component maps are red with RG textures, else alpha.
vec4 OneComponent(float x) {
#if defined(TEXTURE_RG)
	return vec4(x, 0.0, 0.0, 0.0);
#else
	return vec4(0.0, 0.0, 0.0, x);
#endif
}

// Two-component maps are red and green with RG textures, else alpha and red.
vec4 TwoComponents(vec2 m) {
#if defined(TEXTURE_RG)
	return vec4(m.x, m.y, 0.0, 0.0);
#else
	return vec4(m.y, 0.0, 0.0, m.x);
#endif
}

void main() {
	vec4 color = texture2D(u_ColorMap, var_TexCoords);
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
#if defined(LIGHT_DIRECTIONAL)
	float d = gl_FragCoord.z;
#else
	float d = length(var_Position - u_LightOrigin) / u_LightRadius;
#endif
#if defined(ESM)
	outputColor = OneComponent(d);
#elif defined(VSM)
	vec2 moments = vec2(d, d * d);
#if defined(VSM_CLAMP)
	moments = moments * 0.5 + 0.5;
#endif
	outputColor = TwoComponents(moments);
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
	outputColor = OneComponent(d);
#else
	float x = 2.0 * d - 1.0;
	float p = exp(r_EVSMExponents.x * x);
	float n = -exp(-r_EVSMExponents.y * x);
	outputColor = vec4(p, p * p, n, n * n);
#endif
#else
	outputColor = vec4(0.0);
#endif
}
