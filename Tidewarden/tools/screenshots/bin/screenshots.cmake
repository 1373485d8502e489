# The screenshot renderer: draws every named scene of the interface to PNG files, offscreen.
tw_executable(tw_screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp DEPS tw_screenshot_scenes)
