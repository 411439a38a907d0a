# How long the main window leaves the desktop's liveness ping unanswered during long
# drive operations, and menu-click latency during the poll (own Xvfb, virtual drive).
if(TARGET tqrgui)
  pkg_check_modules(X11 IMPORTED_TARGET x11)
  pkg_check_modules(XTST IMPORTED_TARGET xtst)
  if(X11_FOUND AND XTST_FOUND)
    add_executable(bench_liveness ${CMAKE_CURRENT_SOURCE_DIR}/liveness.cpp ${CMAKE_CURRENT_SOURCE_DIR}/liveness_x11.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/liveness_x11.h)
    target_link_libraries(bench_liveness PRIVATE tqrgui tqrsim PkgConfig::X11 PkgConfig::XTST)
  else()
    message(WARNING "libx11-dev or libxtst-dev missing: no bench_liveness")
  endif()
endif()
