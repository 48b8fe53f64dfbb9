#version 450
// Solid and textured quads: colour times the texture (solid ones sample a
// white texel).
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 0) out vec4 finalColor;
void main() {
    finalColor = fragColor * texture(tex, fragTexCoord);
}
