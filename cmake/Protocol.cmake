# Writes com.kavreen.python.Protocol, the Java side's copy of the call
# protocol, from its one definition in include/pelsor/: each row of
# PELSOR_CALL_PROTOCOL (protocol.h) under its Java name, and the index of
# each row of PELSOR_PRIMITIVES (primitives.h) under its Java name in
# capitals. Either header changing configures the build again.
function(pelsor_write_protocol out)
  set(_protocol ${CMAKE_SOURCE_DIR}/include/pelsor/protocol.h)
  set(_primitives ${CMAKE_SOURCE_DIR}/include/pelsor/primitives.h)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_protocol} ${_primitives})

  # The rows are read without the line continuations that end them, which
  # a list would take for escapes.
  file(READ ${_protocol} _text)
  set(_row "X\\(k[A-Za-z]+, ([A-Z_]+), ([0-9]+)\\)")
  string(REGEX MATCHALL "${_row}" _rows "${_text}")
  set(PELSOR_PROTOCOL_CONSTANTS "")
  foreach(_match IN LISTS _rows)
    string(REGEX REPLACE "${_row}" "    static final int \\1 = \\2;\n" _line "${_match}")
    string(APPEND PELSOR_PROTOCOL_CONSTANTS "${_line}")
  endforeach()

  file(READ ${_primitives} _text)
  string(REGEX MATCHALL "X\\('[A-Z]', [^\n]*\"[a-z]+\"\\)" _rows "${_text}")
  if(NOT _rows OR PELSOR_PROTOCOL_CONSTANTS STREQUAL "")
    message(FATAL_ERROR "pelsor_write_protocol: no rows read from ${_protocol} or ${_primitives}")
  endif()
  set(PELSOR_PROTOCOL_PRIMITIVES "")
  set(_index 0)
  foreach(_match IN LISTS _rows)
    string(REGEX REPLACE ".*\"([a-z]+)\"\\)" "\\1" _name "${_match}")
    string(TOUPPER "${_name}" _name)
    string(APPEND PELSOR_PROTOCOL_PRIMITIVES "    static final int ${_name} = ${_index};\n")
    math(EXPR _index "${_index} + 1")
  endforeach()

  configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/Protocol.java.in ${out} @ONLY)
endfunction()
