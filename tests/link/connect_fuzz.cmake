# The far side of a remote link set-up scripted by the input (connect_fuzz.h): the whole
# set-up by system name, and the connect-server queries; the relayed media stream's framing.
# A normal test replays their seeds and the inputs the fuzzers once found.
ovix_fuzz(fuzz_connect_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_connect_server.cpp ${CMAKE_CURRENT_LIST_DIR}/connect_fuzz.cpp
  LIBS ovix_link CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/connect_server REPLAY ConnectServerFuzzReplay)
ovix_fuzz(fuzz_stun_reply
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stun_reply.cpp ${CMAKE_CURRENT_LIST_DIR}/connect_fuzz.cpp
  LIBS ovix_link CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/stun_reply REPLAY StunReplyFuzzReplay)
ovix_fuzz(fuzz_relay_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_stream_fuzz.cpp
  LIBS ovix_link CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/relay_stream REPLAY RelayStreamFuzzReplay)
