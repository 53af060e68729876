ovix_test(ui_camera_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_session_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  TIMEOUT 900)
