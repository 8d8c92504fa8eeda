# Install rules for the library: libKVPrintAPI.so with its soname links,
# printapi.h, a pkg-config file and a CMake package (KVPrintAPI::KVPrintAPI).
include(CMakePackageConfigHelpers)

set(KVPRINT_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KVPrintAPI")

install(TARGETS KVPrintAPI EXPORT KVPrintAPITargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/printapi.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT KVPrintAPITargets
  NAMESPACE KVPrintAPI::
  DESTINATION "${KVPRINT_CMAKE_DIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/KVPrintAPIConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/KVPrintAPIConfig.cmake"
  INSTALL_DESTINATION "${KVPRINT_CMAKE_DIR}")
# A RIP built against 1.x runs with any later 1.x (the soname is .so.1).
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/KVPrintAPIConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/KVPrintAPIConfig.cmake"
  "${PROJECT_BINARY_DIR}/KVPrintAPIConfigVersion.cmake"
  DESTINATION "${KVPRINT_CMAKE_DIR}")

# The .pc file names its prefix relative to where it lies, so the installed
# tree may move (and `cmake --install --prefix` works) unless the
# directories were given as absolute paths.
function(kvprint_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KVPRINT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KVPRINT_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" KVPRINT_PC_UP "${KVPRINT_PC_UP}")
  set(KVPRINT_PC_PREFIX "\${pcfiledir}/${KVPRINT_PC_UP}")
endif()
kvprint_pc_dir(KVPRINT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kvprint_pc_dir(KVPRINT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/KVPrintAPI.pc.in"
               "${PROJECT_BINARY_DIR}/KVPrintAPI.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/KVPrintAPI.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
