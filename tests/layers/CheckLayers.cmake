# Checks the layer rules from the includes: every src/<folder>/*.cpp and
# *.h may include only its own folder and the folders its row below names.
# Job control (api) is on top and drives the stages; a stage never includes
# job control, and what it needs of it is handed in.
#
# Two door rules on top: a folder's X/X_internal.h is for its own files
# only (tests and tools are not checked here and may include it), and the
# folders outside common reach it through its one door, common/common.h.
#
#   cmake -DSRC=<source tree>/src -P CheckLayers.cmake
#
# Fails with one line per forbidden include.
cmake_minimum_required(VERSION 3.20)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "CheckLayers: SRC must name the src folder (got '${SRC}')")
endif()

set(allowed_api pass swath link settings common platform printapi.h)
set(allowed_link swath settings common platform)
set(allowed_pass swath common platform)
set(allowed_swath common platform)
set(allowed_settings common platform)
set(allowed_common platform printapi.h)
set(allowed_platform)
set(folders api link pass swath settings common platform)

set(faults "")
set(checked 0)
file(GLOB entries LIST_DIRECTORIES true "${SRC}/*")
foreach(entry IN LISTS entries)
  if(NOT IS_DIRECTORY "${entry}")
    continue()
  endif()
  get_filename_component(folder "${entry}" NAME)
  if(NOT folder IN_LIST folders)
    string(APPEND faults "  src/${folder}/: a folder the layer rules do not know\n")
    continue()
  endif()
  file(GLOB sources "${entry}/*.cpp" "${entry}/*.h")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    get_filename_component(name "${source}" NAME)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
        continue()
      endif()
      set(quoted "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      if(path MATCHES "^([^/]+)/")
        set(target "${CMAKE_MATCH_1}")
        # A system header's folder (<sys/stat.h>) is no stage of ours.
        if(NOT target IN_LIST folders)
          continue()
        endif()
      elseif(path STREQUAL "printapi.h")
        set(target "printapi.h")
      else()
        continue()  # a header beside the file, or a system header
      endif()
      if(quoted STREQUAL "<")
        set(shown "<${path}>")
      else()
        set(shown "\"${path}\"")
      endif()
      if(NOT target STREQUAL folder AND NOT target IN_LIST allowed_${folder})
        string(APPEND faults "  src/${folder}/${name}: #include ${shown} (${folder} may not use ${target})\n")
      elseif(NOT target STREQUAL folder AND path STREQUAL "${target}/${target}_internal.h")
        string(APPEND faults "  src/${folder}/${name}: #include ${shown} (only ${target}'s own files use it; ${folder} uses ${target}/${target}.h)\n")
      elseif(target STREQUAL "common" AND NOT folder STREQUAL "common"
             AND NOT path STREQUAL "common/common.h")
        string(APPEND faults "  src/${folder}/${name}: #include ${shown} (${folder} reaches common through common/common.h)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckLayers: no sources found under ${SRC}")
endif()
if(faults)
  message(FATAL_ERROR "Includes that break the layer rules:\n${faults}")
endif()
message(STATUS "CheckLayers: ${checked} files keep the layer rules")
