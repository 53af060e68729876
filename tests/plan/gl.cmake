ovix_test(plan_gl_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_test.cpp LIBS ovix_gl_harness ovix_plan)
