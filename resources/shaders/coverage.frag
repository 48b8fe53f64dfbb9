#version 450
// Text: the texture's red channel is the glyph's coverage.
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 0) out vec4 finalColor;
void main() {
    finalColor = vec4(fragColor.rgb, fragColor.a * texture(tex, fragTexCoord).r);
}
