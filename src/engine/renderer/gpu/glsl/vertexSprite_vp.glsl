/* vertexSprite_vp.glsl: sprites expanded on the GPU, facing the viewer or
   turning about their own axis. */

#if defined(USE_VERTEX_SPRITE)
// Rotation in degrees (x) or the up vector (xyz), and the signed radius (w).
IN vec4 attr_Orientation;

uniform vec3 u_ViewOrigin;
uniform vec3 u_ViewUp;

// The generic program's depth fade reads the sprite's size from here.
float u_DepthScale;

void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	vec2 corner = sign(attr_TexCoord0.zw);
	float radius = attr_Orientation.w;
	vec3 normal = normalize(u_ViewOrigin - attr_Position);
	vec3 up, left;

	if (radius <= 0.0) {
		up = attr_Orientation.xyz;
		left = radius * normalize(cross(up, normal));
		position = vec4(attr_Position + corner.y * left, 1.0);
	} else {
		left = normalize(cross(u_ViewUp, normal));
		up = cross(left, normal);
		float angle = radians(attr_Orientation.x);
		float s = radius * sin(angle);
		float k = radius * cos(angle);
		vec3 turnedLeft = corner.x * (k * left + s * up);
		vec3 turnedUp = corner.y * (k * up - s * left);
		left = turnedLeft;
		up = turnedUp;
		position = vec4(attr_Position + left + up, 1.0);
	}

	LB.normal = normal;
	LB.tangent = normalize(up);
	LB.binormal = normalize(left);
	texCoord = 0.5 * corner + 0.5;
	lmCoord = abs(attr_TexCoord0.zw);
	color = attr_Color;
	u_DepthScale = 2.0 * radius;
}
#endif
