# cmake -DLIB=<libKVPrintAPI.so> -DNM=<nm> -P CheckExports.cmake
# Fails unless the library defines exactly the eleven exported functions and
# holds no test fake (PlatNetFake, PlatUsbFake, FakeIface), exported or not.
set(expected AbortPrint ClosePrint ContinuePrint EndPrint EndRipData ExitPrinter InitPrinter
             PausePrint PrintALine StartPrint WriteRipData)
execute_process(COMMAND "${NM}" -D --defined-only "${LIB}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" rows "${out}")
set(found)
foreach(row IN LISTS rows)
  # "<address> <type> <name>"; skip the version node and empty rows.
  if(row MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND found "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  expected ${expected}\n  found    ${found}")
endif()
message(STATUS "exports: ${found}")

# The full symbol table, when the library still has one (a stripped copy
# has only the dynamic table checked above).
execute_process(COMMAND "${NM}" -C "${LIB}" OUTPUT_VARIABLE all RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0 AND all MATCHES "[^\n]*Fake[^\n]*")
  message(FATAL_ERROR "the library holds a test fake: ${CMAKE_MATCH_0}")
endif()
