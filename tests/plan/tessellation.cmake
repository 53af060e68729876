ovix_test(plan_tessellation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tessellation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/polygon_test.cpp
  LIBS ovix_plan)
