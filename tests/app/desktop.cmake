# The application under Xvfb, inside a network namespace of its own with only loopback up.
find_package(X11 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui DBus)
ovix_test(app_desktop_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp
  LIBS ovix_app ovix_testctl ovix_link X11::X11 TIMEOUT 120)
target_compile_definitions(app_desktop_tests PRIVATE
  OVIX_VIEWER_PATH="$<TARGET_FILE:ovix-viewer>")
add_dependencies(app_desktop_tests ovix-viewer)
set_target_properties(app_desktop_tests PROPERTIES AUTOMOC ON)
