# Compiles each bench case on its own into OUT. A case that does not compile
# is listed in OUT/unavailable.txt with javac's first error, for the table.
# The cases compiled before one are on its class path: J9t shares J9's pool.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(unavailable "")
foreach(source ${SOURCES})
  get_filename_component(id ${source} NAME_WE)
  execute_process(COMMAND ${JAVAC} ${FLAGS} -cp ${CLASSPATH}:${OUT} -d ${OUT} ${source}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REGEX MATCH "error: [^\n]*(\n[^\n]*\n[^\n]*symbol: [^\n]*)?" first "${out}")
    string(REGEX REPLACE "[ \t\n]+" " " first "${first}")
    string(APPEND unavailable "${id}\t${first}\n")
    message(STATUS "bench case ${id} unavailable: ${first}")
  endif()
endforeach()
file(WRITE ${OUT}/unavailable.txt "${unavailable}")
file(TOUCH ${OUT}/stamp)
