# What an embedder gets: the library, the header, a CMake package and a pkg-config file. The tree can be moved.
include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/PcdnZukTransSdk)
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS PcdnZukTransSdk EXPORT PcdnZukTransSdk)
install(DIRECTORY include/pcdn TYPE INCLUDE)

install(EXPORT PcdnZukTransSdk NAMESPACE pcdn:: FILE PcdnZukTransSdkConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(PcdnZukTransSdkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PcdnZukTransSdkConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH include_from_lib ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/PcdnZukTransSdk.pc.in PcdnZukTransSdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/PcdnZukTransSdk.pc DESTINATION ${pkgconfig_dir})
