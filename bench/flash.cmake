# A full firmware update at wire timing against the line's and the flash's limit.
add_executable(bench_flash ${CMAKE_CURRENT_SOURCE_DIR}/flash_bench.cpp)
target_link_libraries(bench_flash PRIVATE tqrsim tqrcore)
