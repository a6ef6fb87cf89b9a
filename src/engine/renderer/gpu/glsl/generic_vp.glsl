/* generic_vp.glsl: one plain texture stage of a material; sprites,
   environment and light-map texture coordinates and the soft-particle depth
   fade are variants. */

// The depth pass and the passes that test for equal depth after it must
// reach the very same depth.
invariant gl_Position;

uniform mat4 u_TextureMatrix;
// The sprite library declares the view origin for its own use.
#if defined(USE_TCGEN_ENVIRONMENT) && !defined(USE_VERTEX_SPRITE)
uniform vec3 u_ViewOrigin;
#endif
#if defined(USE_TCGEN_ENVIRONMENT)
uniform mat4 u_ModelMatrix;
#endif
#if defined(USE_VERTEX_SPRITE)
uniform mat4 u_ProjectionMatrixTranspose;
#endif
uniform float u_Time;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform mat4 u_ModelViewProjectionMatrix;
// With sprites the sprite library sets the depth scale from the radius.
#if defined(USE_DEPTH_FADE) && !defined(USE_VERTEX_SPRITE)
uniform float u_DepthScale;
#endif

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;
#if defined(USE_DEPTH_FADE) || defined(USE_VERTEX_SPRITE)
OUT(smooth) vec2 var_FadeDepth;
#endif

void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, in float time);

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);

	// Vertex colours pass through the modulation; constant colours come from u_Color.
	color = color * u_ColorModulate + u_Color;

	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

#if defined(USE_TCGEN_ENVIRONMENT)
	vec3 rotated = mat3(u_ModelMatrix) * position.xyz;
	vec3 viewer = normalize(u_ViewOrigin - rotated);
	float d = dot(LB.normal, viewer);
	vec3 reflected = LB.normal * 2.0 * d - viewer;
	var_TexCoords = vec2(0.5, 0.5) + vec2(0.5, -0.5) * reflected.yz;
#elif defined(USE_TCGEN_LIGHTMAP)
	var_TexCoords = (u_TextureMatrix * vec4(lmCoord, 0.0, 1.0)).xy;
#else
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
#endif

#if defined(USE_DEPTH_FADE) || defined(USE_VERTEX_SPRITE)
	// The point the fade reaches, pulled back along the normal.
	vec4 fadePoint = u_ModelViewProjectionMatrix * (position - u_DepthScale * vec4(LB.normal, 0.0));
	var_FadeDepth = fadePoint.zw;
#endif

	var_Color = color;
}
