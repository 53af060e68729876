ovix_fuzz(fuzz_intercom SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_fuzz.cpp
          LIBS ovix_media CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/intercom REPLAY IntercomFuzzReplay)
