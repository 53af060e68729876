ovix_fuzz(fuzz_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/media/WavScan.cpp ${PROJECT_SOURCE_DIR}/src/media/G711.cpp
          LIBS ovix_media CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/audio REPLAY AudioFuzzReplay)
