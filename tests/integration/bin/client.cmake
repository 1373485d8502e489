# The signed (or unsigned) client of the helper daemon tests.
tw_executable(tw_test_helper_client ${CMAKE_CURRENT_LIST_DIR}/client.cpp DEPS tw_shared tw_platform)
# Without symbols the program is small, so that copying, signing and checking it stays quick.
target_link_options(tw_test_helper_client PRIVATE -s)
target_link_libraries(tw_test_helper_client PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(tw_test_helper_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
