# Network scan of a whole bus at wire timing against the line's limit.
add_executable(bench_scan ${CMAKE_CURRENT_SOURCE_DIR}/scan_bench.cpp)
target_link_libraries(bench_scan PRIVATE tqrsim tqrcore)
