// placeholder
#version 440 core

layout(location = 0) out vec4 frag_color;

void main() {
  frag_color = vec4(0.0);
}
