ovix_test(plan_layout_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_message_test.cpp
  LIBS ovix_plan)
