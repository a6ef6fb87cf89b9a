/* fogQuake3_vp.glsl: fog volumes drawn over surfaces. s runs with the
   distance from the eye, t with the depth below the fog plane. */

// The depth pass and the passes that test for equal depth after it must
// reach the very same depth.
invariant gl_Position;

uniform vec3 u_ViewOrigin;
uniform vec4 u_ColorModulate;
uniform float u_Time;
uniform vec4 u_Color;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform float u_FogEyeT;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, in float time);

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	color = u_Color;
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = (u_ModelMatrix * position).xyz;

	// Both vectors work on the model's own coordinates.
	float s = dot(position.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	float t = dot(position.xyz, u_FogDepthVector.xyz) + u_FogDepthVector.w;
	if (u_FogEyeT < 0.0) {
		// The eye outside: the fog thickens from the plane inwards.
		t = t < 1.0 ? 1.0 / 32.0 : 1.0 / 32.0 + 30.0 / 32.0 * t / (t - u_FogEyeT);
	} else {
		t = t < 0.0 ? 1.0 / 32.0 : 31.0 / 32.0;
	}
	var_TexCoords = vec2(s, t);
	var_Color = color;
}
