/* liquid_vp.glsl: liquid surfaces with their tangent frame in world space. */

IN vec3 attr_Position;
IN vec2 attr_TexCoord0;
IN vec4 attr_QTangent;

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;

vec3 QuatTransVec(in vec4 quat, in vec3 vec) {
	vec3 tmp = 2.0 * cross(quat.xyz, vec);
	return vec + quat.w * tmp + cross(quat.xyz, tmp);
}

void main() {
	vec4 position = vec4(attr_Position, 1.0);
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = (u_ModelMatrix * position).xyz;
	var_Normal = (u_ModelMatrix * vec4(QuatTransVec(attr_QTangent, vec3(0.0, 0.0, 1.0)), 0.0)).xyz;
	var_Tangent = (u_ModelMatrix * vec4(QuatTransVec(attr_QTangent, vec3(1.0, 0.0, 0.0)) * sign(attr_QTangent.w), 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(QuatTransVec(attr_QTangent, vec3(0.0, 1.0, 0.0)), 0.0)).xyz;
	var_TexCoords = (u_TextureMatrix * vec4(attr_TexCoord0, 0.0, 1.0)).st;
}
