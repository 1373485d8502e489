# The menu-bar application itself: build/Tidewarden/Tidewarden, which `make run` places in the
# application bundle on the simulated Mac's disk.
tw_executable(tw_tidewarden ${CMAKE_CURRENT_LIST_DIR}/Tidewarden.cpp DEPS tw_app
  OUTPUT_NAME Tidewarden)
# Packed relative relocations: the loader walks a few kilobytes instead of the 280 KB table every
# pointer of a position-independent program otherwise needs, which was read at every start and
# stayed resident. --as-needed and -O1 keep libraries nothing calls out of the process and the
# symbol tables small.
target_link_options(tw_tidewarden PRIVATE -Wl,-z,pack-relative-relocs -Wl,--as-needed -Wl,-O1)
