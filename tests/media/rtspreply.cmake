find_package(OpenSSL REQUIRED COMPONENTS Crypto)
ovix_test(media_rtspreply_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtspreply_test.cpp
          LIBS ovix_media OpenSSL::Crypto)
