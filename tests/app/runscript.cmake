# scripts/run.sh as a user runs it, inside a network namespace of its own with only loopback
# up, on the programs of this build tree.
ovix_test(app_runscript_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/runscript_test.cpp LIBS ovix_testctl Threads::Threads
  TIMEOUT 180)
target_compile_definitions(app_runscript_tests PRIVATE OVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(app_runscript_tests ovix-viewer ovix-test-controller)
