# Test support: a headless desktop GL context (EGL, Mesa software rasterizer) that the render
# tests of graphics, ui and media link to. EGL is reached through libepoxy.
add_library(ovix_gl_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/gl_harness.cpp)
target_include_directories(ovix_gl_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ovix_gl_harness PUBLIC ovix_graphics)
target_compile_options(ovix_gl_harness PRIVATE ${OVIX_WARNINGS})
