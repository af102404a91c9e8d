# Run at install time, after the library is in place. A library installed
# where the dynamic loader looks (a directory of ld.so.conf) is found by its
# soname only once ld.so's cache knows it: as root, this install refreshes
# the cache; otherwise it says what is left to do. A staged install
# (DESTDIR, as for the Debian packages, whose trigger runs ldconfig) leaves
# the cache alone.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(IS_ABSOLUTE "${dce_key_libdir}")
  set(dir "${dce_key_libdir}")
else()
  set(dir "${CMAKE_INSTALL_PREFIX}/${dce_key_libdir}")
endif()
find_program(ldconfig ldconfig PATHS /usr/sbin /sbin)
if(NOT ldconfig)
  return()
endif()
execute_process(COMMAND "${ldconfig}" -N -X -v OUTPUT_VARIABLE scanned ERROR_QUIET)
string(FIND "\n${scanned}" "\n${dir}:" at)
if(at LESS 0)
  message(STATUS "libdce_key.so.1 is in ${dir}, where the loader does not look: "
                 "programs find it through LD_LIBRARY_PATH=${dir} or an RPATH")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  execute_process(COMMAND "${ldconfig}" RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "ldconfig failed: run it as root, or programs will not find libdce_key.so.1")
  else()
    message(STATUS "Ran ldconfig: programs find libdce_key.so.1 in ${dir}")
  endif()
else()
  message(STATUS "libdce_key.so.1 is in ${dir}: run ldconfig as root, or programs will not find it")
endif()
