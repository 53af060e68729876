# One libFuzzer target over the foundation's parsers of outside input; the sources under
# test are compiled into the target so that the fuzzer sees their coverage.
set(_src ${PROJECT_SOURCE_DIR}/src/foundation)
ovix_fuzz(fuzz_foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_fuzz.cpp
          ${_src}/Base64.cpp ${_src}/Compress.cpp ${_src}/KTFile.cpp ${_src}/Sockets.cpp ${_src}/RectList.cpp
          ${_src}/KTCode.cpp
          LIBS ovix_foundation CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/foundation REPLAY FoundationFuzzReplay)
