/* vertexSimple_vp.glsl: plain vertices, and the quaternion helpers that every
   vertex library uses, so it comes first in a program's library list. */

IN vec3 attr_Position;
IN vec4 attr_Color;
IN vec4 attr_QTangent;
#if !defined(USE_VERTEX_ANIMATION) && !defined(USE_VERTEX_SKINNING)
// xy texture coordinate, zw light-map coordinate (sprites: corner signs).
IN vec4 attr_TexCoord0;
#endif

struct localBasis {
	vec3 normal;
	vec3 tangent;
	vec3 binormal;
};

vec3 QuatTransVec(in vec4 quat, in vec3 vec) {
	vec3 tmp = 2.0 * cross(quat.xyz, vec);
	return vec + quat.w * tmp + cross(quat.xyz, tmp);
}

void QTangentToLocalBasis(in vec4 qtangent, out localBasis LB) {
	LB.normal = QuatTransVec(qtangent, vec3(0.0, 0.0, 1.0));
	// The sign of w is the handedness of the tangent.
	LB.tangent = QuatTransVec(qtangent, vec3(1.0, 0.0, 0.0)) * sign(qtangent.w);
	LB.binormal = QuatTransVec(qtangent, vec3(0.0, 1.0, 0.0));
}

#if !defined(USE_VERTEX_ANIMATION) && !defined(USE_VERTEX_SKINNING) && !defined(USE_VERTEX_SPRITE)
void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	position = vec4(attr_Position, 1.0);
	QTangentToLocalBasis(attr_QTangent, LB);
	color = attr_Color;
	texCoord = attr_TexCoord0.xy;
	lmCoord = attr_TexCoord0.zw;
}
#endif
