ovix_test(plan_wall_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wall_test.cpp ${CMAKE_CURRENT_LIST_DIR}/entities_test.cpp
  LIBS ovix_plan)
