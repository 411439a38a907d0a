# Cold start of the desktop tool to its main window (offscreen, virtual drive).
if(TARGET tqrmon AND TARGET tqr-drive-sim)
  add_executable(bench_startup ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp)
  target_compile_definitions(bench_startup PRIVATE TQRMON_PATH="$<TARGET_FILE:tqrmon>")
  add_dependencies(bench_startup tqrmon tqr-drive-sim)
endif()
