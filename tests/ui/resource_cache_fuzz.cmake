# Resource cache files read back from disk, listed, loaded and decoded from the cache.
ovix_fuzz(fuzz_resource_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource_cache_fuzz.cpp
  LIBS ovix_ui CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/resource_cache)
ovix_test(ui_resource_cache_fuzz_regression_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource_cache_fuzz_regression_test.cpp ${CMAKE_CURRENT_LIST_DIR}/resource_cache_fuzz.cpp
  LIBS ovix_ui)
