#version 440

// A plain sprite (see spriteplain.frag) at full opacity: the texture as it is. A software
// rasteriser recognises a shader that only copies a texture and, where the copy is one texel to
// one pixel, moves the texels as memory instead of running the shader.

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
    fragColor = texture(source, texCoord);
}
