# cmake -DDIST=<dir> -DNAME=pelsor-<v> -DVERSION=<v> -P write_repo.cmake:
# lays the jars and the pom out as a Maven file repository in <dir>/repo
# (com/kavreen/pelsor/<v>/), each with its .sha1, for a <repository> whose
# url is file:<dir>/repo.
set(_dir ${DIST}/repo/com/kavreen/pelsor/${VERSION})
file(REMOVE_RECURSE ${DIST}/repo)
file(MAKE_DIRECTORY ${_dir})
foreach(_f ${NAME}.jar ${NAME}-sources.jar ${NAME}-javadoc.jar ${NAME}.pom)
  file(COPY ${DIST}/${_f} DESTINATION ${_dir})
  file(SHA1 ${DIST}/${_f} _sum)
  file(WRITE ${_dir}/${_f}.sha1 "${_sum}")
endforeach()
