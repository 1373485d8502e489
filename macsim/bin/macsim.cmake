# The simulated Mac's one program: `macsim daemon`, `macsim ctl`, the tools of the Mac's disk
# (`macsim tool`, which the installed pmset, system_profiler, launchctl and codesign call),
# `macsim demo` and `macsim profiles`.
tw_executable(tw_macsim_cli ${CMAKE_CURRENT_LIST_DIR}/macsim.cpp DEPS tw_macsim OUTPUT_NAME macsim)
