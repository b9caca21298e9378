# What `cmake --install` puts beside the command: the Cnx class library for
# other programs. Component "library": the headers under include/cnx/ in
# their folders, the static libraries, the CMake package Cnx (one target,
# Cnx::cnx) and the pkg-config file cnx.pc. The command's own files are the
# component "command" (tool/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(CNX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/cnx)
set(CNX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Cnx)

# The one target a program links: every library folder, and the include
# folder, so that it writes #include "stream/memory_buffer.h" as the
# library's own code does.
add_library(cnx INTERFACE)
target_link_libraries(cnx INTERFACE digest core platform)
target_include_directories(cnx INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CNX_INCLUDE_DIR}>)

foreach(lib platform core digest)
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME cnx_${lib})
endforeach()

install(TARGETS cnx platform core process_objects_archive digest
  EXPORT CnxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(EXPORT CnxTargets NAMESPACE Cnx:: DESTINATION ${CNX_CMAKE_DIR} COMPONENT library)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CnxConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/CnxConfig.cmake
  INSTALL_DESTINATION ${CNX_CMAKE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/CnxConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/CnxConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/CnxConfigVersion.cmake
  DESTINATION ${CNX_CMAKE_DIR} COMPONENT library)

# Every header of the library folders but the tests' helpers; of platform/
# win32.h and the console's interface. The system-call table, its lists and
# routing (syscalls.h, posix/, windows/) are the library's own, as are the
# command's way to its names and to where its files go (arguments.h,
# paths.h, on the C++ library's strings, which bring the C library's
# locale.h), and testing/ holds what our tests replace the table's entries
# with.
foreach(dir foundation digest stream platform)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
    DESTINATION ${CNX_INCLUDE_DIR}/${dir} COMPONENT library
    FILES_MATCHING PATTERN "*.h"
    PATTERN "*test*" EXCLUDE
    PATTERN "syscalls.h" EXCLUDE
    PATTERN "testing" EXCLUDE
    PATTERN "posix" EXCLUDE
    PATTERN "console_output.h" EXCLUDE
    PATTERN "arguments.h" EXCLUDE
    PATTERN "paths.h" EXCLUDE
    PATTERN "windows" EXCLUDE)
endforeach()

# cnx.pc names the prefix that the install goes to, known only then
# (cmake --install --prefix P), so it is written at install time.
set(CNX_PC_LIBS "")
foreach(lib digest process_objects_archive core platform)
  get_target_property(name ${lib} OUTPUT_NAME)
  string(APPEND CNX_PC_LIBS " -l${name}")
endforeach()
string(STRIP "${CNX_PC_LIBS}" CNX_PC_LIBS)
if(WIN32)
  set(CNX_PC_SYSTEM_LIBS "-lws2_32 -lshell32")
else()
  set(CNX_PC_SYSTEM_LIBS "-pthread")
endif()
# platform's definitions (_FILE_OFFSET_BITS=64 on POSIX) shape its types.
get_target_property(defines platform INTERFACE_COMPILE_DEFINITIONS)
set(CNX_PC_DEFINES "")
if(defines)
  list(TRANSFORM defines PREPEND "-D")
  list(JOIN defines " " CNX_PC_DEFINES)
endif()
set(CNX_PC_PREFIX "@CNX_PC_PREFIX@")  # kept for the install-time pass
configure_file(${CMAKE_CURRENT_LIST_DIR}/cnx.pc.in ${CMAKE_CURRENT_BINARY_DIR}/cnx.pc.in @ONLY)
install(CODE "
  set(CNX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/cnx.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/cnx.pc\" @ONLY)
  " COMPONENT library)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cnx.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
