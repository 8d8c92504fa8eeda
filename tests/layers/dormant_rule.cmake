# cmake -DSRC=<source tree>/src -DNM=<nm> -DOBJECTS=<a.o|b.o|...> -P dormant_rule.cmake
#
# Dormant code (src/<folder>/dormant*.cpp, named in <folder>_dormant.h) must
# never change what a job prints, so live code reaches it only through the
# dispatch rows that select a dormant variant. Fails when
#  - a live source or header (a name without "dormant") includes a dormant
#    header, or
#  - a live object file uses a symbol that a dormant object file defines,
# except in the dispatch files below.
cmake_policy(VERSION 3.20)

set(dispatch
  # The pipeline step's rows for the 180-row decode mode (gDecodeMode picks
  # Lumo_PassProcess180 and Lumo_FormatProcessDecode).
  api/printline.cpp
  # StartPrint's row for 1-bit mask tables (RebuildAll2in1PassTable), under
  # a guard no accepted job meets.
  api/jobcontrol.cpp
  # The variant switch of Lumo_PassProcess (one-pass copy, True1Pass cut).
  pass/passprocess.cpp
  # The pass-step rows of 180- and 720-row heads in Lumo_GetSoftenDots.
  pass/soften.cpp
)

set(failures)

# ---- Includes ----
file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.cpp" "${SRC}/*.h")
set(seen_dispatch)
foreach(rel IN LISTS sources)
  get_filename_component(name "${rel}" NAME)
  if(name MATCHES "dormant")
    continue()
  endif()
  file(STRINGS "${SRC}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*dormant[^\">]*[\">]")
  if(lines)
    if(rel IN_LIST dispatch)
      list(APPEND seen_dispatch "${rel}")
    else()
      list(APPEND failures "${rel} includes a dormant header: ${lines}")
    endif()
  endif()
endforeach()
# A dispatch file that no longer needs the door should leave the list.
foreach(rel IN LISTS dispatch)
  if(NOT rel IN_LIST seen_dispatch)
    list(APPEND failures "${rel} is listed as a dispatch file but includes no dormant header")
  endif()
endforeach()

# ---- Symbols ----
string(REPLACE "|" ";" objects "${OBJECTS}")
set(dormant_defs)
set(live_objects)
foreach(obj IN LISTS objects)
  get_filename_component(name "${obj}" NAME)
  if(name MATCHES "dormant")
    execute_process(COMMAND "${NM}" --defined-only "${obj}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm failed on ${obj}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ [TDBR] [^\n]+" rows "${out}")
    foreach(row IN LISTS rows)
      string(REGEX REPLACE "^[0-9a-fA-F]+ [TDBR] " "" sym "${row}")
      list(APPEND dormant_defs "${sym}")
    endforeach()
  else()
    list(APPEND live_objects "${obj}")
  endif()
endforeach()
if(NOT dormant_defs)
  list(APPEND failures "no dormant object file among OBJECTS: the check sees nothing")
endif()
foreach(obj IN LISTS live_objects)
  # .../src/<folder>/<file>.cpp.o -> <folder>/<file>.cpp
  string(REGEX REPLACE "^.*/src/([^/]+/[^/]+)\\.o$" "\\1" rel "${obj}")
  if(rel IN_LIST dispatch)
    continue()
  endif()
  execute_process(COMMAND "${NM}" --undefined-only "${obj}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REGEX MATCHALL "U [^\n]+" rows "${out}")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^U " "" sym "${row}")
    if(sym IN_LIST dormant_defs)
      list(APPEND failures "${rel} uses ${sym}, defined in a dormant file")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "dormant rule broken:\n  ${text}")
endif()
list(LENGTH dormant_defs n)
message(STATUS "dormant rule holds (${n} dormant symbols, dispatch files: ${dispatch})")
