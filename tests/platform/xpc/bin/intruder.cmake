# Attack programs the service-link tests start as child processes.
tw_executable(tw_test_intruder ${CMAKE_CURRENT_LIST_DIR}/intruder.cpp DEPS tw_platform)
target_link_options(tw_test_intruder PRIVATE -s)
target_link_libraries(tw_test_intruder PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(tw_test_intruder PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
# A library the tests load into a signed program.
add_library(tw_test_injected SHARED ${CMAKE_CURRENT_LIST_DIR}/preload.cpp)
target_compile_options(tw_test_injected PRIVATE ${TW_WARNINGS})
set_target_properties(tw_test_injected PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
