ovix_test(ui_camera_relay_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_relay_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 300)
