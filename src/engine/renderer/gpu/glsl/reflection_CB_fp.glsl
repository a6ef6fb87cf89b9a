/* reflection_CB_fp.glsl: the cube map along the reflected view direction. */

uniform samplerCube u_ColorMap;
uniform vec3 u_ViewOrigin;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 V = normalize(var_Position - u_ViewOrigin);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, -V, tangentToWorld);
#endif
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorld);
	outputColor = textureCube(u_ColorMap, reflect(V, N));
}
