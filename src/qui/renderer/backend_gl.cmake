# The "gl" back end of qui_renderer and its shaders (shaders/), embedded as
# text, one generated source per file. Included at the end of this folder's
# CMakeLists.txt, whose ${_embed} names the embedding script.
find_package(SDL2 REQUIRED)
set(_shader_sources "")
foreach(_stage vert frag)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/ui_shader_${_stage}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_out} -DHEADER=qui/renderer/ui_shaders.h
            -DNAMESPACE=qui_renderer -DSYMBOL=ui_shader_${_stage}
            -DFILES=ui.${_stage}=${CMAKE_SOURCE_DIR}/shaders/ui.${_stage}
            -P ${_embed}
    DEPENDS ${_embed} ${CMAKE_SOURCE_DIR}/shaders/ui.${_stage}
    COMMENT "Embedding shaders/ui.${_stage}"
    VERBATIM)
  list(APPEND _shader_sources ${_out})
endforeach()
target_sources(qui_renderer PRIVATE backend_gl.cpp ui_shaders.cpp ${_shader_sources})
target_link_libraries(qui_renderer PRIVATE gl qui_qprofiler SDL2::SDL2)
