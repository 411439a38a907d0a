# Feedback tuning: acquisition rate of the tuning window against the line's limit, and
# the chart's redraw time with a full sample store (virtual drive, offscreen or Xvfb).
if(TARGET tqrgui)
  add_executable(bench_tune ${CMAKE_CURRENT_SOURCE_DIR}/tune_bench.cpp)
  target_link_libraries(bench_tune PRIVATE tqrgui tqrsim)
endif()
