ovix_fuzz(fuzz_htmlpage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmlpage_fuzz.cpp
  LIBS ovix_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/htmlpage REPLAY HtmlPageFuzzReplay)
