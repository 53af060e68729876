# Shared build rules: one static library per subsystem, tests, benchmarks, fuzz targets.

option(OVIX_WERROR "Fail the build on a warning in the project's own code" OFF)
set(OVIX_WARNINGS -Wall -Wextra)
if(OVIX_WERROR)
  list(APPEND OVIX_WARNINGS -Werror)
endif()

if(OVIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(OVIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(OVIX_FUZZ)
  # Libraries get coverage instrumentation too, so the fuzzers see into them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Optimised as libFuzzer builds usually are: unoptimised decoders and raster loops made the
  # slow targets run a few hundred inputs a second within the shared time budget.
  add_compile_options(-O1)
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# ovix_library(name [DEPS lib...] [PRIVATE_DEPS lib...])
# Every .cpp below the calling directory goes into the static library ovix_<name>.
function(ovix_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/ovix_${name}_empty.cpp)
    # Written only when missing, so that a new configure run rebuilds nothing.
    file(CONFIGURE OUTPUT ${empty} CONTENT "")
    set(srcs ${empty})
  endif()
  add_library(ovix_${name} STATIC ${srcs})
  target_include_directories(ovix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ovix_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(ovix_${name} PRIVATE ${OVIX_WARNINGS})
endfunction()

# ovix_test(name SOURCES f... LIBS lib... [ENV VAR=VALUE...] [TIMEOUT s])
function(ovix_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Every test program gets a scratch home, caches and temporary directory of its own.
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/ScratchHome.cpp
    ${PROJECT_SOURCE_DIR}/tests/SanitizerDefaults.cpp)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${OVIX_WARNINGS})
  target_compile_definitions(${name} PRIVATE OVIX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data" OVIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENV}")
endfunction()

# ovix_bench(name SOURCES f... LIBS lib...)
function(ovix_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_compile_options(${name} PRIVATE ${OVIX_WARNINGS})
endfunction()

# ovix_fuzz(name SOURCES f... LIBS lib... [CORPUS dir] [REPLAY suite [TIMEOUT s]])
# Built only with OVIX_FUZZ (clang); scripts/test.sh runs each for a bounded time. With REPLAY
# the other trees get the normal test ${name}_replay_tests (gtest suite `suite`): the entry
# point run over the corpus, each seed also cut short, and over the inputs the fuzzer once
# found (tests/data/fuzz/<name without fuzz_>/).
function(ovix_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;REPLAY;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT OVIX_FUZZ)
    if(A_REPLAY)
      string(REGEX REPLACE "^fuzz_" "" found ${name})
      ovix_test(${name}_replay_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz_corpus_replay_test.cpp ${A_SOURCES}
        LIBS ${A_LIBS} TIMEOUT ${A_TIMEOUT})
      target_compile_definitions(${name}_replay_tests PRIVATE OVIX_FUZZ_SUITE=${A_REPLAY}
        OVIX_FUZZ_SEEDS="${A_CORPUS}" OVIX_FUZZ_FOUND="${found}")
    endif()
    return()
  endif()
  # A home and a temporary directory of its own, as every test program has: runs side by side
  # (workers) never share the files an input writes.
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/SanitizerDefaults.cpp
                 ${PROJECT_SOURCE_DIR}/tests/ScratchHome.cpp)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_property(GLOBAL APPEND PROPERTY OVIX_FUZZ_TARGETS "${name}|${A_CORPUS}")
endfunction()

find_package(Threads REQUIRED)

# Each directory's build is split into *.cmake fragments, one per topic, so that topics
# can be added without touching a shared file.
macro(ovix_include_fragments)
  file(GLOB _frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_f ${_frags})
    include(${_f})
  endforeach()
endmacro()
