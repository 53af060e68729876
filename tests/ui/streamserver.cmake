ovix_test(ui_streamserver_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamserver_session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/streamserver_camera_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  TIMEOUT 300)
