/* vertexAnimation_vp.glsl: vertex-animated meshes, blending two frames whose
   positions are stored divided by 512. */

#if defined(USE_VERTEX_ANIMATION)
IN vec3 attr_Position2;
IN vec4 attr_QTangent2;
IN vec2 attr_TexCoord0;

uniform float u_VertexInterpolation;

void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	localBasis fromLB, toLB;
	QTangentToLocalBasis(attr_QTangent, fromLB);
	QTangentToLocalBasis(attr_QTangent2, toLB);

	position = vec4(512.0 * mix(attr_Position, attr_Position2, u_VertexInterpolation), 1.0);
	LB.normal = normalize(mix(fromLB.normal, toLB.normal, u_VertexInterpolation));
	LB.tangent = normalize(mix(fromLB.tangent, toLB.tangent, u_VertexInterpolation));
	LB.binormal = normalize(mix(fromLB.binormal, toLB.binormal, u_VertexInterpolation));
	color = attr_Color;
	texCoord = attr_TexCoord0;
	lmCoord = attr_TexCoord0;
}
#endif
