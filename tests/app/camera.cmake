find_package(Qt6 REQUIRED COMPONENTS Core Gui Multimedia OpenGL)
ovix_test(app_camera_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_test.cpp
  LIBS ovix_app Qt6::OpenGL
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/camera_lsan.supp TIMEOUT 120)
# The preview as a child of the viewer window on a real X server.
find_program(OVIX_XVFB_RUN xvfb-run)
if(OVIX_XVFB_RUN)
  add_test(NAME app_camera_preview_xvfb
    COMMAND ${OVIX_XVFB_RUN} -a -s "-screen 0 1024x768x24 -nolisten tcp"
            $<TARGET_FILE:app_camera_tests> --gtest_filter=CameraCapture.FramesReachTheSinkOnlyWhileItExists:CameraPreview.*)
  set_tests_properties(app_camera_preview_xvfb PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/camera_lsan.supp")
endif()
