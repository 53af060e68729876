ovix_test(graphics_frame_time_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_time_test.cpp
  LIBS ovix_gl_harness ovix_graphics)
