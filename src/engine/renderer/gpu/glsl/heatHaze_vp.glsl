/* heatHaze_vp.glsl: surfaces that bend the image behind them, less with
   distance. */

uniform float u_Time;
uniform mat4 u_TextureMatrix;
uniform mat4 u_ProjectionMatrixTranspose;
uniform mat4 u_ModelViewMatrixTranspose;
uniform mat4 u_ModelViewProjectionMatrix;
uniform float u_DeformMagnitude;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) float var_Deform;

void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, in float time);

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

	// The columns of the transposed matrices are the rows of the originals:
	// the view-space depth, then one unit across the screen at that depth.
	float z = dot(u_ModelViewMatrixTranspose[2], position);
	vec4 v = vec4(1.0, 0.0, z, 1.0);
	float d1 = dot(u_ProjectionMatrixTranspose[0], v);
	float d2 = dot(u_ProjectionMatrixTranspose[3], v);
	var_Deform = min(d1 / max(d2, 1.0), 0.02) * u_DeformMagnitude;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
}
