#version 450
// The one vertex shader: pixel positions (origin top left) to clip space.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(push_constant) uniform Push {
    vec2 scale;   // 2 / width, 2 / height
    vec2 offset;  // -1, -1
} push;
layout(location = 0) out vec2 fragTexCoord;
layout(location = 1) out vec4 fragColor;
void main() {
    gl_Position = vec4(in_pos * push.scale + push.offset, 0.0, 1.0);
    fragTexCoord = in_uv;
    fragColor = in_color;
}
