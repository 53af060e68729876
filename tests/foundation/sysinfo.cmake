ovix_test(foundation_sysinfo_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysinfo_test.cpp LIBS ovix_foundation)
