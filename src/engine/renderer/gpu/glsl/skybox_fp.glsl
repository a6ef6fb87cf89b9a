/* skybox_fp.glsl: the cube map in the direction from the viewer. */

uniform samplerCube u_ColorMap;
uniform vec3 u_ViewOrigin;

IN(smooth) vec3 var_Position;

DECLARE_OUTPUT(vec4)

void main() { outputColor = textureCube(u_ColorMap, normalize(var_Position - u_ViewOrigin)); }
