# Finds the CPythons to build for and to test against.
#
# PELSOR_PYTHONS (CMake or environment variable): unset, the build is for
# every CPython 3.8 to 3.13 found (pyenv's newest of each version, then
# /usr/bin/python3.X), so that the single jar carries each; the whole suite
# runs on the reference pair, the reference 3.8 (PELSOR_PYTHON, else the
# newest of pyenv's 3.8 installs, else python3.8 on PATH) and the system's
# /usr/bin/python3.11, and the other Pythons found get the single jar's
# test alone. The word "all": the same build, with the whole suite on each.
# A list of python executables, separated by ';' or ':' (a faster build for
# development): the build is for these alone, each with the whole suite.
#
# One library and one extension module is built for each minor version,
# with the headers of the first Python of that version in the list (a minor
# version keeps its ABI across its releases).
#
# Sets PELSOR_TEST_PYTHONS (ids of the whole suite's Pythons) and
# PELSOR_CARRIED_PYTHONS (ids of the others built for), and for each id
# PELSOR_PY_<id>_EXECUTABLE, _VERSION (3.X), _FULL_VERSION, _LABEL;
# PELSOR_BUILD_VERSIONS (3.X list), and for each tag (38, 311...)
# PELSOR_V<tag>_INCLUDE, _LIBRARY, _EXT_SUFFIX.
set(PELSOR_MIN_MINOR 8)
set(PELSOR_MAX_MINOR 13)

if(NOT PELSOR_PYTHON AND DEFINED ENV{PELSOR_PYTHON})
  set(PELSOR_PYTHON $ENV{PELSOR_PYTHON})
endif()
set(_pyenv_root $ENV{PYENV_ROOT})
if(NOT _pyenv_root)
  set(_pyenv_root $ENV{HOME}/.pyenv)
endif()

function(_pelsor_pyenv_newest minor out)
  file(GLOB _c ${_pyenv_root}/versions/3.${minor}.*/bin/python3.${minor})
  list(SORT _c COMPARE NATURAL ORDER DESCENDING)
  set(_r "")
  if(_c)
    list(GET _c 0 _r)
  endif()
  set(${out} "${_r}" PARENT_SCOPE)
endfunction()

if(NOT PELSOR_PYTHON)
  _pelsor_pyenv_newest(8 PELSOR_PYTHON)
endif()
if(NOT PELSOR_PYTHON)
  find_program(PELSOR_PYTHON python3.8)
endif()

if(NOT DEFINED PELSOR_PYTHONS AND DEFINED ENV{PELSOR_PYTHONS})
  set(PELSOR_PYTHONS $ENV{PELSOR_PYTHONS})
endif()
string(REPLACE ":" ";" _requested "${PELSOR_PYTHONS}")
set(_found)
foreach(m RANGE ${PELSOR_MIN_MINOR} ${PELSOR_MAX_MINOR})
  _pelsor_pyenv_newest(${m} _p)
  list(APPEND _found ${_p})
endforeach()
foreach(m RANGE ${PELSOR_MIN_MINOR} ${PELSOR_MAX_MINOR})
  if(EXISTS /usr/bin/python3.${m})
    list(APPEND _found /usr/bin/python3.${m})
  endif()
endforeach()
# _suite: the Pythons of the whole suite, which must be sound; the others
# found are skipped, with a word, when they cannot be built for.
if(_requested STREQUAL "all")
  set(_requested ${PELSOR_PYTHON} ${_found})
  set(_suite ${_requested})
  set(_optional TRUE)
elseif(NOT _requested)
  set(_suite ${PELSOR_PYTHON})
  if(EXISTS /usr/bin/python3.11)
    list(APPEND _suite /usr/bin/python3.11)
  endif()
  # The pair first, so that their headers build their versions as before.
  set(_requested ${_suite} ${_found})
  set(_optional FALSE)
else()
  set(_suite ${_requested})
  set(_optional FALSE)
endif()
if(NOT _requested)
  message(FATAL_ERROR "No CPython found. Set PELSOR_PYTHON to the path of a python3.8 built with "
                      "--enable-shared (for example $(pyenv prefix 3.8.18)/bin/python3.8), or PELSOR_PYTHONS "
                      "to the python executables to build for.")
endif()
list(REMOVE_DUPLICATES _requested)

set(PELSOR_TEST_PYTHONS)
set(PELSOR_CARRIED_PYTHONS)
set(PELSOR_BUILD_VERSIONS)
foreach(_exe ${_requested})
  if(NOT EXISTS ${_exe})
    message(FATAL_ERROR "${_exe} does not exist; PELSOR_PYTHONS and PELSOR_PYTHON name python executables.")
  endif()
  execute_process(
    COMMAND ${_exe} -c "import sys, sysconfig as s
print('%d.%d' % sys.version_info[:2])
print('%d.%d.%d' % sys.version_info[:3])
print(s.get_paths()['include'])
print(s.get_config_var('LIBDIR'))
print(s.get_config_var('LDLIBRARY'))
print(s.get_config_var('EXT_SUFFIX'))
print(sys.base_prefix)"
    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0 AND (_optional OR NOT _exe IN_LIST _suite))
    message(STATUS "Python ${_exe} skipped: it does not run")
    continue()
  elseif(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_exe} does not run; PELSOR_PYTHONS and PELSOR_PYTHON name working python executables.")
  endif()
  string(REPLACE "\n" ";" _out "${_out}")
  list(GET _out 0 _ver)
  list(GET _out 1 _full)
  list(GET _out 2 _include)
  list(GET _out 3 _libdir)
  list(GET _out 4 _ldlibrary)
  list(GET _out 5 _suffix)
  list(GET _out 6 _prefix)
  string(REPLACE "3." "" _minor ${_ver})
  set(_lib ${_libdir}/${_ldlibrary})
  set(_problem "")
  if(_minor LESS PELSOR_MIN_MINOR OR _minor GREATER PELSOR_MAX_MINOR)
    set(_problem "is Python ${_ver}; pelsor builds for 3.${PELSOR_MIN_MINOR} to 3.${PELSOR_MAX_MINOR}")
  elseif(NOT _ldlibrary MATCHES "\\.so" OR NOT EXISTS ${_lib})
    set(_problem "has no shared libpython (${_lib}); it must be built with --enable-shared, or its -dev package installed")
  elseif(NOT EXISTS ${_include}/Python.h)
    set(_problem "has no C headers (${_include}/Python.h); install its -dev package")
  endif()
  if(_problem)
    if(_optional OR NOT _exe IN_LIST _suite)
      message(STATUS "Python ${_exe} skipped: it ${_problem}")
      continue()
    endif()
    message(FATAL_ERROR "${_exe} ${_problem}; set PELSOR_PYTHONS to the python executables to build for.")
  endif()
  if(_prefix STREQUAL "/usr")
    set(_id "${_full}-system")
    set(_label "system ${_full} (${_exe})")
  else()
    set(_id "${_full}")
    set(_label "${_full} (${_exe})")
  endif()
  if(_id IN_LIST PELSOR_TEST_PYTHONS OR _id IN_LIST PELSOR_CARRIED_PYTHONS)
    # The same installation under a second name.
    continue()
  elseif(_exe IN_LIST _suite)
    list(APPEND PELSOR_TEST_PYTHONS ${_id})
  else()
    list(APPEND PELSOR_CARRIED_PYTHONS ${_id})
  endif()
  set(PELSOR_PY_${_id}_EXECUTABLE ${_exe})
  set(PELSOR_PY_${_id}_VERSION ${_ver})
  set(PELSOR_PY_${_id}_FULL_VERSION ${_full})
  set(PELSOR_PY_${_id}_LABEL ${_label})
  set(_tag 3${_minor})
  if(NOT ${_ver} IN_LIST PELSOR_BUILD_VERSIONS)
    list(APPEND PELSOR_BUILD_VERSIONS ${_ver})
    set(PELSOR_V${_tag}_INCLUDE ${_include})
    set(PELSOR_V${_tag}_LIBRARY ${_lib})
    set(PELSOR_V${_tag}_EXT_SUFFIX ${_suffix})
    set(PELSOR_V${_tag}_EXECUTABLE ${_exe})
  endif()
  message(STATUS "Python ${_label}: ${_lib}")
endforeach()
if(NOT PELSOR_TEST_PYTHONS)
  message(FATAL_ERROR "None of the Pythons found can be built for: set PELSOR_PYTHONS to python executables.")
endif()
