# Scope: fast-mode samples per second against the line's limit for the charted
# registers, and the time of a live frame with ten series and an hour stored.
if(TARGET tqrgui)
  add_executable(bench_scope ${CMAKE_CURRENT_SOURCE_DIR}/scope_bench.cpp)
  target_link_libraries(bench_scope PRIVATE tqrgui tqrsim)
endif()
