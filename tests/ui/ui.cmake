ovix_test(ui_surf_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surf_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 120)

ovix_test(ui_animation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/animation_test.cpp
  LIBS ovix_ui
  TIMEOUT 60)

ovix_test(ui_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  TIMEOUT 120)
