ovix_test(ui_camera_restart_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_restart_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 600)
