# One libFuzzer target per media parser, and a normal test that replays the seeds and the
# inputs the fuzzers once found. The parser sources are compiled into each target so that the
# fuzzer sees their coverage.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(_src ${PROJECT_SOURCE_DIR}/src/media)
set(_jpeg_src ${_src}/JPEGHeaders.cpp ${_src}/JPEGDecode.cpp ${_src}/RtpJpeg.cpp ${_src}/RtpHeader.cpp)
ovix_fuzz(fuzz_rtpjpeg SOURCES ${_fuzz_dir}/fuzz_rtpjpeg.cpp ${_fuzz_dir}/codec_fuzz.cpp ${_jpeg_src}
          LIBS ovix_media CORPUS ${_fuzz_dir}/corpus/rtpjpeg)
ovix_fuzz(fuzz_jpegdecoders SOURCES ${_fuzz_dir}/fuzz_jpegdecoders.cpp ${_fuzz_dir}/codec_fuzz.cpp ${_jpeg_src}
          LIBS ovix_media CORPUS ${_fuzz_dir}/corpus/jpegdecoders)
ovix_fuzz(fuzz_vpxbuffer SOURCES ${_fuzz_dir}/fuzz_vpxbuffer.cpp ${_fuzz_dir}/codec_fuzz.cpp ${_src}/VPXBuffer.cpp
          LIBS ovix_media CORPUS ${_fuzz_dir}/corpus/vpxbuffer)
set(_h264_src ${_src}/H264Depacketizer.cpp ${_src}/H264Decoder.cpp ${_src}/H264ParameterSets.cpp ${_src}/RtpHeader.cpp)
ovix_fuzz(fuzz_h264depacketizer SOURCES ${_fuzz_dir}/fuzz_h264depacketizer.cpp ${_fuzz_dir}/codec_fuzz.cpp ${_h264_src}
          LIBS ovix_media CORPUS ${_fuzz_dir}/corpus/h264depacketizer)
ovix_fuzz(fuzz_h264sps SOURCES ${_fuzz_dir}/fuzz_h264sps.cpp ${_fuzz_dir}/codec_fuzz.cpp ${_src}/H264ParameterSets.cpp
          LIBS ovix_media CORPUS ${_fuzz_dir}/corpus/h264sps)
ovix_test(media_codec_fuzz_regression_tests
  SOURCES ${_fuzz_dir}/codec_fuzz_regression_test.cpp ${_fuzz_dir}/codec_fuzz.cpp
  LIBS ovix_media
  ENV OVIX_FUZZ_CORPUS=${_fuzz_dir}/corpus)
