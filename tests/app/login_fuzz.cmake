# The controller's answers to the login and the shell's first queries.
ovix_fuzz(fuzz_login SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_fuzz.cpp
  LIBS ovix_app CORPUS ${PROJECT_SOURCE_DIR}/tests/link/corpus/login REPLAY LoginFuzzReplay)
