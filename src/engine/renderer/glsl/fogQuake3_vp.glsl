/* fogQuake3_vp.glsl: fog volumes drawn over surfaces: the fog texture
   coordinate from the distance and depth vectors. */

uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_Color;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform float u_FogEyeT;
uniform float u_Time;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, in float time);

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
	vec4 world = u_ModelMatrix * position;
	float s = dot(world.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	float t = dot(world.xyz, u_FogDepthVector.xyz) + u_FogDepthVector.w;
	if (u_FogEyeT < 0.0) t = t < 0.0 ? 1.0 / 32.0 : 1.0 / 32.0 + 30.0 / 32.0 * t / (t - u_FogEyeT);
	else t = t < 0.0 ? 1.0 / 32.0 : 31.0 / 32.0;
	var_TexCoords = vec2(s, t);
	var_Color = u_Color;
}
