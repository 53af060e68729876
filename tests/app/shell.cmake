find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Test)
ovix_test(app_shell_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp
  LIBS ovix_app ovix_testctl Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen TIMEOUT 120)
set_target_properties(app_shell_tests PROPERTIES AUTOMOC ON)
