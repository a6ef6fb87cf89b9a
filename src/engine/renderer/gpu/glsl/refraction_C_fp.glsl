/* refraction_C_fp.glsl: a surface that refracts and reflects a cube map, the
   two mixed by the fresnel term. */

uniform samplerCube u_ColorMap;
uniform vec3 u_ViewOrigin;
uniform float u_RefractionIndex;
uniform float u_FresnelPower;
uniform float u_FresnelScale;
uniform float u_FresnelBias;

IN(smooth) vec3 var_Position;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 I = normalize(var_Position - u_ViewOrigin);
	vec3 N = normalize(var_Normal);
	float fresnel = u_FresnelBias + pow(1.0 - dot(I, N), u_FresnelPower) * u_FresnelScale;
	vec3 refraction = textureCube(u_ColorMap, refract(I, N, u_RefractionIndex)).rgb;
	vec3 reflection = textureCube(u_ColorMap, reflect(I, N)).rgb;
	outputColor = vec4((1.0 - fresnel) * refraction + fresnel * reflection, 1.0);
}
