# Fault soak: 100,000 random reads and writes with faults of every kind at wire timing.
add_executable(bench_soak ${CMAKE_CURRENT_SOURCE_DIR}/soak_bench.cpp)
target_link_libraries(bench_soak PRIVATE tqrfaultsoak tqrsim tqrcore)
target_include_directories(bench_soak PRIVATE ${CMAKE_SOURCE_DIR})
