# dupsum_shift_jis_source(VAR SOURCE): a source of texts written in UTF-8,
# compiled so that its literals are Shift_JIS (code page 932); VAR names the
# file to compile. GCC converts literals itself; for other compilers the
# source is converted with iconv first and its bytes taken as they are.
function(dupsum_shift_jis_source var source)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${source} PROPERTIES
      COMPILE_OPTIONS "-finput-charset=UTF-8;-fexec-charset=CP932")
    set(${var} ${source} PARENT_SCOPE)
  else()
    find_program(ICONV iconv REQUIRED)
    get_filename_component(stem ${source} NAME_WE)
    set(converted ${CMAKE_CURRENT_BINARY_DIR}/${stem}_cp932.cpp)
    add_custom_command(OUTPUT ${converted}
      COMMAND ${ICONV} -f UTF-8 -t CP932 -o ${converted} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      DEPENDS ${source}
      VERBATIM)
    set_source_files_properties(${converted} PROPERTIES
      COMPILE_OPTIONS "-Wno-invalid-source-encoding")
    set(${var} ${converted} PARENT_SCOPE)
  endif()
endfunction()
