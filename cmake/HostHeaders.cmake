# Header-only libraries of the build machine (CLI11, nlohmann-json) in a cross-build:
# their headers do not depend on the target, but their include folder (/usr/include)
# must not come along, or the host's C library headers would shadow the target's. Each
# folder is linked on its own into <build>/host-headers, and an imported target named as
# the package's own points there.
function(tqr_host_headers target folder)
  find_path(_tqr_${folder}_parent NAMES ${folder} PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _tqr_${folder}_parent)
    message(FATAL_ERROR "${folder}/ headers not found on the build machine (${target})")
  endif()
  set(staged ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${staged})
  if(NOT EXISTS ${staged}/${folder})
    file(CREATE_LINK ${_tqr_${folder}_parent}/${folder} ${staged}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()
