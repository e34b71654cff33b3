# `cmake --install` puts what a host needs to build against the library: the
# header, the shared library with its soname link, a pkg-config file and a
# CMake package (find_package(qobdb) gives the target qobdb::qobdb).
include(CMakePackageConfigHelpers)

install(TARGETS qobdb EXPORT qobdbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/qob_driver.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QOB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qobdb)
install(EXPORT qobdbTargets NAMESPACE qobdb:: DESTINATION ${QOB_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qobdbConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qobdbConfig.cmake INSTALL_DESTINATION ${QOB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qobdbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qobdbConfig.cmake ${CMAKE_BINARY_DIR}/qobdbConfigVersion.cmake
  DESTINATION ${QOB_CMAKE_DIR})

# The .pc file is written at install time with the prefix the install uses
# (`cmake --install --prefix` may name another than the configured one): the
# run path a host records from it is then `<prefix>/lib` itself, not a path
# through lib/pkgconfig that breaks once that folder is left out of a copy.
install(CODE "
  get_filename_component(QOB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/qobdb.pc.in\" \"${CMAKE_BINARY_DIR}/pc/qobdb.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/pc/qobdb.pc\")
")
