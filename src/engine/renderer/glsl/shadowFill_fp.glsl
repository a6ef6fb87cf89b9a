/* shadowFill_fp.glsl: the shadow map's value of one fragment; alpha-tested
   surfaces cast the shadow of their opaque part. */

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
uniform vec3 u_ViewOrigin;
uniform vec3 u_LightOrigin;
uniform float u_LightRadius;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_ColorMap, var_TexCoords);
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
#if defined(LIGHT_DIRECTIONAL)
	float distance = gl_FragCoord.z;
#else
	float distance = length(var_Position - u_LightOrigin) / u_LightRadius;
#endif
	outputColor = vec4(distance, distance * distance, 0.0, 1.0);
}
