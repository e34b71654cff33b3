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

# Relative to the .pc file, so an install with --prefix elsewhere still finds itself.
file(RELATIVE_PATH QOB_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qobdb.pc.in ${CMAKE_BINARY_DIR}/qobdb.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qobdb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
