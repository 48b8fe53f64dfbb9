#version 450
// Signed-distance glyphs: the edge at 0.5, smoothed over one pixel.
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 0) out vec4 finalColor;
void main() {
    float d = texture(tex, fragTexCoord).r;
    float w = max(fwidth(d), 0.0001);
    finalColor = vec4(fragColor.rgb, fragColor.a * smoothstep(0.5 - w, 0.5 + w, d));
}
