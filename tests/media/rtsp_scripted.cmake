find_package(OpenSSL REQUIRED COMPONENTS Crypto)
ovix_test(media_rtsp_scripted_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_scripted_test.cpp
          LIBS ovix_media OpenSSL::Crypto)
