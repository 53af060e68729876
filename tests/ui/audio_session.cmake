ovix_test(ui_audio_session_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_session_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  TIMEOUT 180)
