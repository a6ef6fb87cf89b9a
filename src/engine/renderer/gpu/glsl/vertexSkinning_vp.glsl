/* vertexSkinning_vp.glsl: GPU skinning with up to four bones a vertex. */

#if defined(USE_VERTEX_SKINNING)
// Each component: bone index * 256 + weight (0 to 255).
IN vec4 attr_BoneFactors;
IN vec2 attr_TexCoord0;

// Bone b: rotation quaternion at 2b, translation (xyz) and scale (w) at 2b + 1.
uniform vec4 u_Bones[2 * MAX_GLSL_BONES];

void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	localBasis inLB;
	QTangentToLocalBasis(attr_QTangent, inLB);

	position = vec4(0.0);
	LB.normal = vec3(0.0);
	LB.tangent = vec3(0.0);
	LB.binormal = vec3(0.0);
	for (int i = 0; i < 4; i++) {
		// Float arithmetic: older GLSL has no integer shifts.
		float factor = attr_BoneFactors[i];
		float bone = floor(factor / 256.0);
		float weight = (factor - bone * 256.0) / 255.0;
		int index = 2 * int(bone);
		vec4 quat = u_Bones[index];
		vec4 transScale = u_Bones[index + 1];
		position.xyz += weight * (QuatTransVec(quat, attr_Position) * transScale.w + transScale.xyz);
		LB.normal += weight * QuatTransVec(quat, inLB.normal);
		LB.tangent += weight * QuatTransVec(quat, inLB.tangent);
		LB.binormal += weight * QuatTransVec(quat, inLB.binormal);
	}
	position.w = 1.0;
	LB.normal = normalize(LB.normal);
	LB.tangent = normalize(LB.tangent);
	LB.binormal = normalize(LB.binormal);
	color = attr_Color;
	texCoord = attr_TexCoord0;
	lmCoord = attr_TexCoord0;
}
#endif
