# Bus backup of three drives at wire timing against the line's limit.
add_executable(bench_backup ${CMAKE_CURRENT_SOURCE_DIR}/backup_bench.cpp)
target_link_libraries(bench_backup PRIVATE tqrsim tqrcore)
