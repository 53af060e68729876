ovix_test(ui_waveform_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/waveform_test.cpp LIBS ovix_ui ovix_gl_harness TIMEOUT 120)
