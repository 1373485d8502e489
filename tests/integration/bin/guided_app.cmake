# The application's objects offscreen, driven with QTest, for the whole-system test: signed as the
# application and placed as a bundle's executable.
tw_executable(tw_test_guided_app ${CMAKE_CURRENT_LIST_DIR}/guided_app.cpp
              DEPS tw_app tw_test_support_model)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(tw_test_guided_app PRIVATE Qt6::Test)
target_link_options(tw_test_guided_app PRIVATE -s)
set_target_properties(tw_test_guided_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
