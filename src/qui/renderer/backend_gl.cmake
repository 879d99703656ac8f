# The "gl" back end of qui_renderer and its shaders (shaders/), embedded as
# text, one generated source per file. Included at the end of this folder's
# CMakeLists.txt.
find_package(SDL2 REQUIRED)
set(_shader_sources "")
foreach(_stage vert frag)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/ui_shader_${_stage}.cpp)
  flamelux_embed_files(${_out} HEADER qui/renderer/ui_shaders.h NAMESPACE qui_renderer SYMBOL ui_shader_${_stage}
    FILES ui.${_stage}=${CMAKE_SOURCE_DIR}/shaders/ui.${_stage}
    COMMENT "Embedding shaders/ui.${_stage}")
  list(APPEND _shader_sources ${_out})
endforeach()
# The computations both UI programs share live once, as render-interface
# modules; this program prepends them as plain GLSL.
foreach(_module qui_vertex qui_fragment)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/ui_shader_${_module}.cpp)
  flamelux_embed_files(${_out} HEADER qui/renderer/ui_shaders.h NAMESPACE qui_renderer SYMBOL ui_shader_${_module}
    FILES ${_module}.glsl=${CMAKE_SOURCE_DIR}/shaders/qri/render/modules/${_module}.glsl
    COMMENT "Embedding shaders/qri/render/modules/${_module}.glsl")
  list(APPEND _shader_sources ${_out})
endforeach()
target_sources(qui_renderer PRIVATE backend_gl.cpp ui_shaders.cpp ${_shader_sources})
target_link_libraries(qui_renderer PRIVATE gl qui_qprofiler SDL2::SDL2)
