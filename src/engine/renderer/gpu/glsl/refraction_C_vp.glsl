/* refraction_C_vp.glsl: the vertex stage shared by the refraction and the
   dispersion sources: world position and normal, skinned by four bones when
   the context skins on the GPU and u_VertexSkinning is set. */

IN vec3 attr_Position;
IN vec3 attr_Normal;
#if defined(r_vertexSkinning)
IN vec4 attr_BoneIndexes;
IN vec4 attr_BoneWeights;
uniform int u_VertexSkinning;
uniform mat4 u_BoneMatrix[MAX_GLSL_BONES];
#endif

uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec3 var_Normal;

void main() {
	vec4 position = vec4(attr_Position, 1.0);
	vec3 normal = attr_Normal;
#if defined(r_vertexSkinning)
	if (u_VertexSkinning != 0) {
		vec4 skinned = vec4(0.0);
		vec3 skinnedNormal = vec3(0.0);
		for (int i = 0; i < 4; i++) {
			mat4 bone = u_BoneMatrix[int(attr_BoneIndexes[i])];
			skinned += bone * position * attr_BoneWeights[i];
			skinnedNormal += (bone * vec4(normal, 0.0)).xyz * attr_BoneWeights[i];
		}
		position = skinned;
		normal = skinnedNormal;
	}
#endif
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = (u_ModelMatrix * position).xyz;
	var_Normal = (u_ModelMatrix * vec4(normal, 0.0)).xyz;
}
