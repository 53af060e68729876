find_package(ZLIB REQUIRED)
ovix_test(foundation_codec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktcode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/digest_test.cpp
  LIBS ovix_foundation ZLIB::ZLIB)
