# The application's program entry with a model that only says what is asked of it: the tests of
# the launch, of later launches and of quitting by signal run it as a process of its own.
tw_executable(tw_test_shell_app ${CMAKE_CURRENT_LIST_DIR}/shell_app.cpp DEPS tw_app)
set_target_properties(tw_test_shell_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
