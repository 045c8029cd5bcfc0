# Installs the headers, an exported zent::zent target, a CMake package
# (zentConfig.cmake, zentConfigVersion.cmake), a pkg-config file, the gdb
# pretty-printers and the LLDB data formatters.
include(CMakePackageConfigHelpers)

set(ZENT_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/cmake/zent)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/include/zent
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp"
  PATTERN "test" EXCLUDE)

install(TARGETS zent EXPORT zentTargets)
install(EXPORT zentTargets
  NAMESPACE zent::
  DESTINATION ${ZENT_CMAKE_INSTALL_DIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/zentConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zentConfig.cmake
  INSTALL_DESTINATION ${ZENT_CMAKE_INSTALL_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/zentConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
  ARCH_INDEPENDENT)
install(FILES
  ${PROJECT_BINARY_DIR}/zentConfig.cmake
  ${PROJECT_BINARY_DIR}/zentConfigVersion.cmake
  DESTINATION ${ZENT_CMAKE_INSTALL_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/zent.pc.in ${PROJECT_BINARY_DIR}/zent.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zent.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/tools/gdb/zent_printers.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zent/gdb)
install(FILES ${PROJECT_SOURCE_DIR}/tools/lldb/zent_formatters.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zent/lldb)
