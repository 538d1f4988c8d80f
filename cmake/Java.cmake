# pelsor_add_jar(target jar classpath sources...): compiles the sources with
# javac --release 8 into one jar.
function(pelsor_add_jar target jar classpath)
  set(_classes ${CMAKE_CURRENT_BINARY_DIR}/${target}.classes)
  set(_flags --release 8 -encoding UTF-8 -Xlint:all,-options,-serial)
  if(PELSOR_WERROR)
    list(APPEND _flags -Werror)
  endif()
  set(_cp)
  if(classpath)
    set(_cp -cp ${classpath})
  endif()
  add_custom_command(OUTPUT ${jar}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_classes}
    COMMAND ${PELSOR_JAVAC} ${_flags} ${_cp} -d ${_classes} ${ARGN}
    COMMAND ${PELSOR_JAR} cf ${jar} -C ${_classes} .
    DEPENDS ${ARGN}
    COMMENT "javac ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${jar})
endfunction()
