/* fogGlobal_fp.glsl: the fog that fills the world, from the depth of what
   the view has drawn. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_ViewOrigin;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform vec4 u_Color;
uniform mat4 u_ViewMatrix;
uniform mat4 u_UnprojectMatrix;

DECLARE_OUTPUT(vec4)

void main() {
	float depth = texture2D(u_DepthMap, gl_FragCoord.xy / r_FBufSize).r;
	vec4 P = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	P.xyz /= P.w;
	float s = dot(P.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	outputColor = u_Color * texture2D(u_ColorMap, vec2(s, 1.0));
}
