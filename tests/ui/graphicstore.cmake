ovix_test(ui_graphicstore_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/graphicstore_test.cpp
  LIBS ovix_ui ovix_gl_harness)
ovix_test(ui_primitives_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/primitives_test.cpp
  LIBS ovix_ui ovix_gl_harness)
ovix_test(ui_resources_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp
  LIBS ovix_ui)
ovix_test(ui_animbatch_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/animbatch_test.cpp
  LIBS ovix_ui)
