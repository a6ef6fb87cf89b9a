/* generic_vp.glsl: one textured, coloured stage of a material. */

uniform mat4 u_TextureMatrix;
#if !defined(USE_VERTEX_SPRITE)
uniform vec3 u_ViewOrigin;
uniform vec3 u_ViewUp;
#endif
uniform mat4 u_ModelMatrix;
uniform mat4 u_ProjectionMatrixTranspose;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;
#if defined(USE_DEPTH_FADE) && !defined(USE_VERTEX_SPRITE)
uniform float u_DepthScale;
#endif

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;
#if defined(USE_DEPTH_FADE)
OUT(smooth) vec2 var_FadeDepth;
#endif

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

#if defined(USE_TCGEN_ENVIRONMENT)
	vec3 worldPosition = (u_ModelMatrix * position).xyz;
	vec3 worldNormal = normalize(mat3(u_ModelMatrix) * LB.normal);
	vec3 viewer = normalize(u_ViewOrigin - worldPosition);
	vec3 reflected = worldNormal * (2.0 * dot(worldNormal, viewer)) - viewer;
	vec2 environment = vec2(0.5 + reflected.y * 0.5, 0.5 - reflected.z * 0.5);
	var_TexCoords = (u_TextureMatrix * vec4(environment, 0.0, 1.0)).st;
#elif defined(USE_TCGEN_LIGHTMAP)
	var_TexCoords = (u_TextureMatrix * vec4(lmCoord, 0.0, 1.0)).st;
#else
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
#endif

#if defined(USE_DEPTH_FADE)
	// Eye-space depth of the vertex and the depth over which it fades.
	var_FadeDepth = vec2(gl_Position.w, u_DepthScale);
#endif
	var_Color = color;
}
