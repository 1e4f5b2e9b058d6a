#version 440

// A texture over a rectangle whose edges lie on device pixel edges, with no mask: every pixel
// drawn is covered whole, so nothing is left to antialias. The uniform block is the sprite's,
// so both share a vertex shader.

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 localPos;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float maskRadius;
    vec4 edge;
    vec4 mask;
};

layout(binding = 1) uniform sampler2D source;

void main()
{
    fragColor = texture(source, texCoord) * qt_Opacity;
}
