# A stand-in of the desktop's settings portal on the session bus (a test's private one), as a
# program of its own: the application and the tests that wait on its answers run beside it.
tw_executable(tw_test_settings_portal ${CMAKE_CURRENT_LIST_DIR}/settings_portal.cpp
              DEPS tw_platform_qt tw_test_support)
target_include_directories(tw_test_settings_portal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
set_target_properties(tw_test_settings_portal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
