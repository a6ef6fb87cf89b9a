/* heatHaze_vp.glsl: surfaces that bend the image behind them. */

uniform mat4 u_TextureMatrix;
#if !defined(USE_VERTEX_SPRITE)
uniform vec3 u_ViewOrigin;
uniform vec3 u_ViewUp;
#endif
uniform float u_DeformMagnitude;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform mat4 u_ModelViewMatrixTranspose;
uniform mat4 u_ProjectionMatrixTranspose;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) float var_Deform;
OUT(smooth) vec4 var_Color;

void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, in float time);

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	color = color * u_ColorModulate + u_Color;
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
	// Farther surfaces bend less.
	var_Deform = u_DeformMagnitude / max(gl_Position.w, 1.0);
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
	var_Color = color;
}
