ovix_test(media_streamserver_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamserver_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/streampeer_test.cpp LIBS ovix_media TIMEOUT 300)
# Datagrams to the server's peers and the 20300 requests it takes.
ovix_fuzz(fuzz_stream_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamserver_fuzz.cpp
          LIBS ovix_media CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/streamserver REPLAY StreamServerFuzzReplay)
ovix_test(media_streamaudio_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamaudio_test.cpp LIBS ovix_media TIMEOUT 300)
