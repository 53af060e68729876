# libFuzzer targets over the media layer's readers of outside bytes (the libraries are built
# with coverage in the fuzz tree).
ovix_fuzz(fuzz_media_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_records_fuzz.cpp
          LIBS ovix_media CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/records REPLAY MediaRecordsFuzzReplay)
ovix_fuzz(fuzz_media_rtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_fuzz.cpp
          LIBS ovix_media CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rtp REPLAY MediaRtpFuzzReplay)
ovix_fuzz(fuzz_rtsp_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_reply_fuzz.cpp
          LIBS ovix_media CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/reply REPLAY RtspReplyFuzzReplay)
