# cmake -DDIR=<dir> -P write_index.cmake: writes <dir>/index, one line per
# file below <dir>: its SHA-256, a space and its path relative to <dir>.
file(GLOB_RECURSE _files RELATIVE ${DIR} ${DIR}/*)
list(REMOVE_ITEM _files index)
list(SORT _files)
set(_index "")
foreach(f ${_files})
  file(SHA256 ${DIR}/${f} _sum)
  string(APPEND _index "${_sum} ${f}\n")
endforeach()
file(WRITE ${DIR}/index "${_index}")
