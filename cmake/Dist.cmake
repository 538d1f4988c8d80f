# What pelsor ships: the single jar pelsor-<version>.jar (the Java classes,
# and for every Python built for the native library and the java package),
# its sources and Javadoc jars and a pom in dist/, as `mvn
# install:install-file` takes them, and the same as a Maven file repository
# in dist/repo; the install rules; the CMake package config.
set(PELSOR_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(PELSOR_DIST_NAME pelsor-${PROJECT_VERSION})
set(PELSOR_DIST_JAR ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}.jar)
string(TOLOWER ${CMAKE_SYSTEM_NAME} _os)
set(PELSOR_PLATFORM ${_os}-${CMAKE_SYSTEM_PROCESSOR})
set(_stage ${PELSOR_DIST_DIR}/stage)
set(_native ${_stage}/com/kavreen/python/native/${PELSOR_PLATFORM})

configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/MANIFEST.MF.in ${PELSOR_DIST_DIR}/MANIFEST.MF @ONLY)
string(REPLACE ";" ", " PELSOR_BUILD_VERSIONS_TEXT "${PELSOR_BUILD_VERSIONS}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/pom.xml.in ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}.pom @ONLY)

set(_lib_files)
foreach(_t ${PELSOR_LIBRARIES})
  list(APPEND _lib_files $<TARGET_FILE:${_t}>)
endforeach()
set(_ext_files)
foreach(_t ${PELSOR_EXTENSIONS})
  list(APPEND _ext_files $<TARGET_FILE:${_t}>)
endforeach()
add_custom_command(OUTPUT ${PELSOR_DIST_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_native}/lib ${_native}/python/java
  COMMAND ${CMAKE_COMMAND} -E copy ${_lib_files} ${_native}/lib
  COMMAND ${CMAKE_COMMAND} -E copy ${_ext_files} ${PELSOR_PY_OUTPUTS} ${PELSOR_PY_DIR}/java/_version.py
          ${_native}/python/java
  COMMAND ${CMAKE_COMMAND} -DDIR=${_native} -P ${CMAKE_SOURCE_DIR}/cmake/write_index.cmake
  COMMAND ${PELSOR_JAR} cfm ${PELSOR_DIST_JAR} ${PELSOR_DIST_DIR}/MANIFEST.MF
          -C ${CMAKE_BINARY_DIR}/pelsor_jar.classes . -C ${_stage} .
  DEPENDS pelsor_jar ${CMAKE_BINARY_DIR}/pelsor.jar ${PELSOR_LIBRARIES} ${PELSOR_EXTENSIONS} ${PELSOR_PY_OUTPUTS}
          ${PELSOR_DIST_DIR}/MANIFEST.MF ${CMAKE_SOURCE_DIR}/cmake/write_index.cmake
  COMMENT "jar ${PELSOR_DIST_NAME}.jar"
  VERBATIM)

add_custom_command(OUTPUT ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-sources.jar
  COMMAND ${PELSOR_JAR} cf ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-sources.jar -C ${CMAKE_SOURCE_DIR}/java/src .
          -C ${CMAKE_SOURCE_DIR}/java/resources .
          -C ${CMAKE_BINARY_DIR}/generated .
  DEPENDS ${PELSOR_JAVA_SOURCES}
  COMMENT "jar ${PELSOR_DIST_NAME}-sources.jar"
  VERBATIM)
add_custom_command(OUTPUT ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-javadoc.jar
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PELSOR_DIST_DIR}/javadoc
  COMMAND ${PELSOR_JAVADOC} -quiet -Xdoclint:none -d ${PELSOR_DIST_DIR}/javadoc --release 8 ${PELSOR_JAVA_SOURCES}
  COMMAND ${PELSOR_JAR} cf ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-javadoc.jar -C ${PELSOR_DIST_DIR}/javadoc .
  DEPENDS ${PELSOR_JAVA_SOURCES}
  COMMENT "jar ${PELSOR_DIST_NAME}-javadoc.jar"
  VERBATIM)
set(_repo_stamp ${PELSOR_DIST_DIR}/repo.stamp)
add_custom_command(OUTPUT ${_repo_stamp}
  COMMAND ${CMAKE_COMMAND} -DDIST=${PELSOR_DIST_DIR} -DNAME=${PELSOR_DIST_NAME} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/write_repo.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${_repo_stamp}
  DEPENDS ${PELSOR_DIST_JAR} ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-sources.jar
          ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-javadoc.jar ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}.pom
          ${CMAKE_SOURCE_DIR}/cmake/write_repo.cmake
  COMMENT "Maven file repository in dist/repo"
  VERBATIM)
add_custom_target(dist ALL DEPENDS ${PELSOR_DIST_JAR} ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-sources.jar
                                   ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-javadoc.jar ${_repo_stamp})

# Install tree:
#   lib/libpelsor_java-3.X.so             the libraries
#   lib/pelsor/python/java/...            the java package, every extension
#   lib/pelsor/python/pelsor_java*.so     links to the libraries
#   share/java/pelsor-<version>.jar (and the sources and Javadoc jars, pom)
#   lib/cmake/pelsor/                     the package config
install(TARGETS ${PELSOR_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${PELSOR_EXTENSIONS} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pelsor/python/java)
install(FILES ${PELSOR_PY_OUTPUTS} ${PELSOR_PY_DIR}/java/_version.py
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pelsor/python/java)
foreach(_ver ${PELSOR_BUILD_VERSIONS})
  string(REPLACE "." "" _tag ${_ver})
  set(_link pelsor_java${PELSOR_V${_tag}_EXT_SUFFIX})
  install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink ../../libpelsor_java-${_ver}.so
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pelsor/python/${_link}\")")
endforeach()
install(FILES ${PELSOR_DIST_JAR} ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-sources.jar
              ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}-javadoc.jar ${PELSOR_DIST_DIR}/${PELSOR_DIST_NAME}.pom
        DESTINATION ${CMAKE_INSTALL_DATADIR}/java)

include(CMakePackageConfigHelpers)
set(PELSOR_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pelsor)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/templates/pelsorConfig.cmake.in
  ${PELSOR_DIST_DIR}/pelsorConfig.cmake INSTALL_DESTINATION ${PELSOR_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${PELSOR_DIST_DIR}/pelsorConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PELSOR_DIST_DIR}/pelsorConfig.cmake ${PELSOR_DIST_DIR}/pelsorConfigVersion.cmake
        DESTINATION ${PELSOR_CONFIG_DIR})
