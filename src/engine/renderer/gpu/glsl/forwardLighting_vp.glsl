/* forwardLighting_vp.glsl: surfaces lit by one dynamic light: world
   position, tangent frame and the light's attenuation coordinates. */

// The depth pass and the passes that test for equal depth after it must
// reach the very same depth.
invariant gl_Position;

uniform mat4 u_TextureMatrix;
uniform mat4 u_LightAttenuationMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec4 var_TexCoords;
OUT(smooth) vec4 var_TexAttenuation;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;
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
	vec4 world = u_ModelMatrix * position;
	var_Position = world.xyz;
	var_TexAttenuation = u_LightAttenuationMatrix * position;
	var_Tangent = (u_ModelMatrix * vec4(LB.tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(LB.binormal, 0.0)).xyz;
	var_Normal = (u_ModelMatrix * vec4(LB.normal, 0.0)).xyz;
	var_TexCoords = vec4((u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st, 0.0, 0.0);
	var_Color = color;
}
