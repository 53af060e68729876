ovix_test(ui_camera_stun_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_stun_test.cpp
  LIBS ovix_ui
  TIMEOUT 120)
