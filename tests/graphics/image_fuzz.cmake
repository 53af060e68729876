# One libFuzzer target per image decoder, and a normal test that replays the inputs the
# fuzzers once found (tests/data/fuzz/<decoder>/) together with the seed corpora.
# The decoder sources are compiled into each target so that the fuzzer sees their coverage.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(_src ${PROJECT_SOURCE_DIR}/src/graphics)
ovix_fuzz(fuzz_npf SOURCES ${_fuzz_dir}/fuzz_npf.cpp ${_fuzz_dir}/image_fuzz_npf.cpp ${_src}/NPF.cpp
          LIBS ovix_graphics CORPUS ${_fuzz_dir}/corpus/npf)
ovix_fuzz(fuzz_png SOURCES ${_fuzz_dir}/fuzz_png.cpp ${_fuzz_dir}/image_fuzz_png.cpp ${_src}/PNGDecode.cpp
          ${_src}/AlphaDIB.cpp LIBS ovix_graphics CORPUS ${_fuzz_dir}/corpus/png)
ovix_fuzz(fuzz_gif SOURCES ${_fuzz_dir}/fuzz_gif.cpp ${_fuzz_dir}/image_fuzz_gif.cpp ${_src}/GIFDecode.cpp
          ${_src}/AlphaDIB.cpp LIBS ovix_graphics CORPUS ${_fuzz_dir}/corpus/gif)
ovix_fuzz(fuzz_shape SOURCES ${_fuzz_dir}/fuzz_shape.cpp ${_fuzz_dir}/image_fuzz_shape.cpp ${_src}/NPF.cpp
          ${_src}/ShadeDIB.cpp ${_src}/AlphaDIB.cpp LIBS ovix_graphics CORPUS ${_fuzz_dir}/corpus/shape)
ovix_test(graphics_image_fuzz_regression_tests
  SOURCES ${_fuzz_dir}/image_fuzz_regression_test.cpp ${_fuzz_dir}/image_fuzz_npf.cpp
          ${_fuzz_dir}/image_fuzz_png.cpp ${_fuzz_dir}/image_fuzz_gif.cpp ${_fuzz_dir}/image_fuzz_shape.cpp
  LIBS ovix_graphics
  ENV OVIX_FUZZ_CORPUS=${_fuzz_dir}/corpus)
