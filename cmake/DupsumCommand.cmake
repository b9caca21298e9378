# dupsum_add_command(NAME LIBRARY): the program NAME from main.cpp and
# LIBRARY, at the top of the build tree (build/native/NAME), installed with
# its man page NAME.1 (component command).
function(dupsum_add_command name library)
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The C++ runtime linked in, as on Windows: the program uses little of it,
  # and mapping the shared library would cost more memory than a whole copy.
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(FILES ${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
endfunction()
