ovix_fuzz(fuzz_comm_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/comm_stream_fuzz.cpp
  LIBS ovix_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/comm_stream REPLAY CommStreamFuzzReplay)
