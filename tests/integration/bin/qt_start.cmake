# A Qt program started the way the application starts Qt, or started bare, for the tests of what
# a start reads from the folders and the environment a user chooses.
tw_executable(tw_test_qt_start ${CMAKE_CURRENT_LIST_DIR}/qt_start.cpp DEPS tw_platform_qt)
set_target_properties(tw_test_qt_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
