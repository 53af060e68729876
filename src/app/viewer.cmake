# The executable, its desktop entry and icon.
add_executable(ovix-viewer ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(ovix-viewer PRIVATE ovix_app)
target_compile_options(ovix-viewer PRIVATE ${OVIX_WARNINGS})
install(TARGETS ovix-viewer RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ovix-viewer.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ovix-viewer.svg DESTINATION share/icons/hicolor/scalable/apps)
