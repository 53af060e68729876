# Fuzz targets of the plan model, and a normal test that replays the inputs they once found
# (tests/data/fuzz/plan/<target>/) together with the seed corpora.
set(_plan_fuzz ${CMAKE_CURRENT_LIST_DIR})
ovix_fuzz(fuzz_plan_entity SOURCES ${_plan_fuzz}/fuzz_plan_entity.cpp ${_plan_fuzz}/plan_fuzz.cpp
          LIBS ovix_plan CORPUS ${_plan_fuzz}/corpus/entity)
ovix_fuzz(fuzz_plan_layout SOURCES ${_plan_fuzz}/fuzz_plan_layout.cpp ${_plan_fuzz}/plan_fuzz.cpp
          LIBS ovix_plan CORPUS ${_plan_fuzz}/corpus/layout)
ovix_test(plan_fuzz_regression_tests
  SOURCES ${_plan_fuzz}/fuzz_regression_test.cpp ${_plan_fuzz}/plan_fuzz.cpp
  LIBS ovix_plan
  ENV OVIX_FUZZ_CORPUS=${_plan_fuzz}/corpus)
