# scripts/install-deps.sh on stand-in dpkg-query and apt-get: what it counts as installed, and
# how it calls apt.
ovix_test(app_installdeps_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/installdeps_test.cpp)
target_compile_definitions(app_installdeps_tests PRIVATE OVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
