# A page of texts near the text image cap in a live session; needs the test controller.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl)
  ovix_bench(bench_ui_text_page_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_page_session_bench.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl)
  target_include_directories(bench_ui_text_page_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
