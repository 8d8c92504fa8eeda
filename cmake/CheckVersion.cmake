# cmake -DHEADER=<printapi.h> -DVERSION=<x.y.z> [-DLIB=<built library>
#       -DLINKNAME=<libKVPrintAPI.so> -DOBJDUMP=<objdump>] -P CheckVersion.cmake
# Fails unless the header's version macros spell the project version and,
# given the library, its soname is libKVPrintAPI.so.<major> and the link
# name leads to it.
file(READ "${HEADER}" text)
foreach(part MAJOR MINOR PATCH)
  if(NOT text MATCHES "#define KVPRINT_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "${HEADER} has no KVPRINT_VERSION_${part}")
  endif()
  set(${part} "${CMAKE_MATCH_1}")
endforeach()
if(NOT text MATCHES "#define KVPRINT_VERSION_STRING \"([^\"]*)\"")
  message(FATAL_ERROR "${HEADER} has no KVPRINT_VERSION_STRING")
endif()
set(string "${CMAKE_MATCH_1}")
if(NOT "${MAJOR}.${MINOR}.${PATCH}" STREQUAL "${VERSION}" OR NOT string STREQUAL "${VERSION}")
  message(FATAL_ERROR "printapi.h says ${MAJOR}.${MINOR}.${PATCH} (\"${string}\"), "
                      "the project ${VERSION}")
endif()

if(LIB)
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  execute_process(COMMAND "${OBJDUMP}" -p "${LIB}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no soname in ${LIB}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL "libKVPrintAPI.so.${major}")
    message(FATAL_ERROR "soname ${CMAKE_MATCH_1}, expected libKVPrintAPI.so.${major}")
  endif()
  get_filename_component(real "${LIB}" REALPATH)
  get_filename_component(viaLink "${LINKNAME}" REALPATH)
  if(NOT EXISTS "${LINKNAME}" OR NOT real STREQUAL viaLink)
    message(FATAL_ERROR "${LINKNAME} does not lead to ${real}")
  endif()
endif()
message(STATUS "version ${VERSION}")
