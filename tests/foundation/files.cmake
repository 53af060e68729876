ovix_test(foundation_files_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktfile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dirlist_test.cpp
  LIBS ovix_foundation ENV TZ=UTC)
