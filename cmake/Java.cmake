# pelsor_add_jar(target jar classpath sources...): compiles the sources with
# javac --release 8 into one jar. The directory in ${target}_RESOURCES, when
# set, is copied in beside the classes (its files listed in
# ${target}_RESOURCE_FILES).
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
  set(_resources)
  if(${target}_RESOURCES)
    set(_resources COMMAND ${CMAKE_COMMAND} -E copy_directory ${${target}_RESOURCES} ${_classes})
  endif()
  add_custom_command(OUTPUT ${jar}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_classes}
    COMMAND ${PELSOR_JAVAC} ${_flags} ${_cp} -d ${_classes} ${ARGN}
    ${_resources}
    COMMAND ${PELSOR_JAR} cf ${jar} -C ${_classes} .
    DEPENDS ${ARGN} ${${target}_RESOURCE_FILES}
    COMMENT "javac ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${jar})
endfunction()
