# RTP packet lists into the camera's Motion-JPEG and VP8 packet paths, and a normal test that
# replays the seeds and the inputs the fuzzer once found (tests/data/fuzz/camera_packets/).
ovix_fuzz(fuzz_camera_packets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_camera_packets.cpp ${CMAKE_CURRENT_LIST_DIR}/camera_packets_fuzz_body.cpp
  LIBS ovix_ui
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/camera_packets)
ovix_test(ui_camera_packets_fuzz_regression_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_packets_fuzz_regression_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/camera_packets_fuzz_body.cpp
  LIBS ovix_ui
  ENV OVIX_FUZZ_CORPUS=${CMAKE_CURRENT_LIST_DIR}/corpus/camera_packets)
