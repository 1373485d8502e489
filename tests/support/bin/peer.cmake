# A program tests start as a child process: signal handling, both ends of the service link, a
# job for the simulated Mac's launchd.
tw_executable(tw_test_peer ${CMAKE_CURRENT_LIST_DIR}/peer.cpp DEPS tw_shared tw_platform)
target_include_directories(tw_test_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
# Without symbols the program is small, so that copying, signing and checking it stays quick.
target_link_options(tw_test_peer PRIVATE -s)
set_target_properties(tw_test_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
