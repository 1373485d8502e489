# A launch of the application reduced to what makes it one per user and how it quits: the
# single-instance tests start it twice, the quitting tests send it signals.
tw_executable(tw_test_instance ${CMAKE_CURRENT_LIST_DIR}/instance.cpp DEPS tw_app)
set_target_properties(tw_test_instance PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
