/* cameraEffects_vp.glsl: a full-screen quad for the camera effects. */

IN vec3 attr_Position;
IN vec4 attr_TexCoord0;

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec2 var_TexCoords;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_TexCoords = (u_TextureMatrix * vec4(attr_TexCoord0.st, 0.0, 1.0)).st;
}
