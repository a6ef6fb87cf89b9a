/* volumetricFog_fp.glsl: fog between the front and the back faces of a
   fog volume, each face depth packed into a colour, cut off by the solid
   depth. Drawn by no program yet. */

uniform sampler2D u_DepthMap;
uniform sampler2D u_DepthMapBack;
uniform sampler2D u_DepthMapFront;
uniform vec3 u_ViewOrigin;
uniform float u_FogDensity;
uniform vec3 u_FogColor;
uniform mat4 u_UnprojectMatrix;

DECLARE_OUTPUT(vec4)

float DecodeDepth(vec4 color) {
	return color.r / (256.0 * 256.0 * 256.0) + color.g / (256.0 * 256.0) + color.b / 256.0 + color.a;
}

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float solid = texture2D(u_DepthMap, st).r;
	float back = DecodeDepth(texture2D(u_DepthMapBack, st));
	float front = DecodeDepth(texture2D(u_DepthMapFront, st));
	if (solid < front) discard;
	back = min(back, solid);

	vec4 P0 = u_UnprojectMatrix * vec4(gl_FragCoord.xy, front, 1.0);
	vec3 frontPoint = P0.w <= 0.0 ? u_ViewOrigin : P0.xyz / P0.w;
	vec4 P1 = u_UnprojectMatrix * vec4(gl_FragCoord.xy, back, 1.0);
	vec3 backPoint = P1.xyz / P1.w;

	float f = exp2(-abs(distance(frontPoint, backPoint) * u_FogDensity));
	outputColor = vec4(u_FogColor, f);
}
