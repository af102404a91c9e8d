# What an install gives: the library with its SONAME link, dce_key.h, the
# CMake package (find_package(dce_key) -> dce_key::dce_key) and dce_key.pc
# for a host's build; the operator's tool with its manual page and the sample
# config for operators.
include(CMakePackageConfigHelpers)
set(dce_key_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dce_key)

install(TARGETS dce_key EXPORT dce_keyTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT dce_keyTargets NAMESPACE dce_key:: DESTINATION ${dce_key_cmake_dir})
configure_package_config_file(cmake/dce_keyConfig.cmake.in ${PROJECT_BINARY_DIR}/dce_keyConfig.cmake
  INSTALL_DESTINATION ${dce_key_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dce_keyConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dce_keyConfig.cmake ${PROJECT_BINARY_DIR}/dce_keyConfigVersion.cmake
  DESTINATION ${dce_key_cmake_dir})

# dce_key.pc names the prefix of the install that writes it (so
# `cmake --install --prefix DIR` gives a working one): everything else is
# filled in now, the prefix when installing.
set(dce_key_pc_prefix "@CMAKE_INSTALL_PREFIX@")
foreach(dir libdir includedir)
  string(TOUPPER ${dir} name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${name}}")
    set(dce_key_pc_${dir} "${CMAKE_INSTALL_${name}}")
  else()
    set(dce_key_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${name}}")
  endif()
endforeach()
configure_file(cmake/dce_key.pc.in ${PROJECT_BINARY_DIR}/dce_key.pc.prefixless @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/dce_key.pc.prefixless\" \"${PROJECT_BINARY_DIR}/dce_key.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/dce_key.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(DCE_KEY_BUILD_TOOL)
  install(TARGETS dce-key-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES tools/dce-key-sim/dce-key-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES etc/config.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/dce_key)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The loader's cache, once the library is in place.
install(CODE "set(dce_key_libdir \"${CMAKE_INSTALL_LIBDIR}\")")
install(SCRIPT cmake/LoaderCache.cmake)
