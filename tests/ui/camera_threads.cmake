ovix_test(ui_camera_threads_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_threads_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 300)
