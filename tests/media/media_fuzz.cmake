# libFuzzer targets over the media layer's readers of outside bytes; the sources under test
# are compiled in so that the fuzzer sees their coverage.
set(_src ${PROJECT_SOURCE_DIR}/src/media)
ovix_fuzz(fuzz_media_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_records_fuzz.cpp ${_src}/RTSPProfile.cpp
          LIBS ovix_link ovix_foundation CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/records)
ovix_fuzz(fuzz_media_rtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_fuzz.cpp ${_src}/RtpHeader.cpp
          LIBS ovix_foundation CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rtp)
