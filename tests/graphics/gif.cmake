# giflib decodes the same files as the reference; the viewer itself does not use it.
find_package(GIF REQUIRED)
ovix_test(graphics_gif_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_test.cpp LIBS ovix_graphics GIF::GIF)
