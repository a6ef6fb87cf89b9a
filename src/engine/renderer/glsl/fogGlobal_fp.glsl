/* fogGlobal_fp.glsl: the whole-world fog from the depth buffer. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_ViewOrigin;
uniform mat4 u_ViewMatrix;
uniform mat4 u_UnprojectMatrix;
uniform vec4 u_Color;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float depth = texture2D(u_DepthMap, st).r;
	vec4 P = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	P.xyz /= P.w;
	float s = dot(P.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	outputColor = u_Color * texture2D(u_ColorMap, vec2(s, 0.5));
}
