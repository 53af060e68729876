# The plan model's geometry against shapely (python3-shapely): a dump tool and the script
# that drives it. Without shapely the script exits 77 and the test is skipped.
add_executable(plan_geometry_dump ${CMAKE_CURRENT_LIST_DIR}/geometry_dump.cpp)
target_link_libraries(plan_geometry_dump PRIVATE ovix_plan)
target_compile_options(plan_geometry_dump PRIVATE ${OVIX_WARNINGS})
# Debian's interpreter, which python3-shapely installs into.
if(EXISTS /usr/bin/python3)
  set(_plan_python /usr/bin/python3)
else()
  set(_plan_python python3)
endif()
add_test(NAME plan_shapely_tests
  COMMAND ${_plan_python} ${CMAKE_CURRENT_LIST_DIR}/shapely_check.py $<TARGET_FILE:plan_geometry_dump>)
set_tests_properties(plan_shapely_tests PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
