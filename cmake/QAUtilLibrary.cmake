# The QAUtil shared library: QAInstall (install/), QAFileUtil (fileutil/) and
# the small platform layer below them (platform/). It is installed as a
# CMake package (find_package(QAUtil), target QAUtil::QAUtil) and with a
# pkg-config file, so that outside programs consume it like any library.

include(GenerateExportHeader)
include(CMakePackageConfigHelpers)

cmake_path(NORMAL_PATH CMAKE_CURRENT_LIST_DIR OUTPUT_VARIABLE qautil_cmake_dir)
cmake_path(GET qautil_cmake_dir PARENT_PATH qautil_source_dir)
set(qautil_generated_dir ${PROJECT_BINARY_DIR}/qautil/include)

add_library(QAUtil SHARED
    ${qautil_source_dir}/install/qainstall.h
    ${qautil_source_dir}/install/qainstall.cpp
    ${qautil_source_dir}/fileutil/qafileutil.h
    ${qautil_source_dir}/fileutil/qafileutil.cpp
    ${qautil_source_dir}/platform/qaplatform.h
    ${qautil_source_dir}/platform/temporarypath.cpp
    ${qautil_source_dir}/platform/shortpathname.cpp
    ${qautil_source_dir}/platform/openstreamwide.cpp
    ${qautil_source_dir}/platform/openwide.cpp
    ${qautil_source_dir}/platform/unlinkfile.cpp
)
add_library(QAUtil::QAUtil ALIAS QAUtil)

generate_export_header(QAUtil
    BASE_NAME qautil
    EXPORT_FILE_NAME ${qautil_generated_dir}/qautil_export.h
)

set_target_properties(QAUtil PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME QAUtil
    # Only what the export header marks is visible, as on Windows.
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
)
if(WIN32)
    set_target_properties(QAUtil PROPERTIES PREFIX "") # QAUtil.dll, as Windows names it
endif()
target_compile_features(QAUtil PUBLIC cxx_std_17)
target_link_libraries(QAUtil PUBLIC Qt6::Core)
target_include_directories(QAUtil
    PUBLIC
        $<BUILD_INTERFACE:${qautil_source_dir}/install>
        $<BUILD_INTERFACE:${qautil_source_dir}/fileutil>
        $<BUILD_INTERFACE:${qautil_generated_dir}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE
        ${qautil_source_dir}/platform
)
duzodi_warnings(QAUtil)

# Installation: library, headers, CMake package and pkg-config file, all in
# the component "QAUtil" so that the library can be installed on its own.
set(qautil_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QAUtil)

install(TARGETS QAUtil
    EXPORT QAUtilTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT QAUtil
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT QAUtil
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT QAUtil
)
install(FILES
    ${qautil_source_dir}/install/qainstall.h
    ${qautil_source_dir}/fileutil/qafileutil.h
    ${qautil_generated_dir}/qautil_export.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT QAUtil
)
install(EXPORT QAUtilTargets
    NAMESPACE QAUtil::
    FILE QAUtilTargets.cmake
    DESTINATION ${qautil_package_dir}
    COMPONENT QAUtil
)

configure_package_config_file(
    ${qautil_cmake_dir}/QAUtilConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qautil/QAUtilConfig.cmake
    INSTALL_DESTINATION ${qautil_package_dir}
)
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/qautil/QAUtilConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion
)
install(FILES
    ${PROJECT_BINARY_DIR}/qautil/QAUtilConfig.cmake
    ${PROJECT_BINARY_DIR}/qautil/QAUtilConfigVersion.cmake
    DESTINATION ${qautil_package_dir}
    COMPONENT QAUtil
)

# The pkg-config file locates the prefix from its own place, so the tree
# stays usable wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH QAUTIL_PC_TO_PREFIX
    /qautil-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /qautil-prefix)
string(REGEX REPLACE "/$" "" QAUTIL_PC_TO_PREFIX "${QAUTIL_PC_TO_PREFIX}")
configure_file(${qautil_cmake_dir}/qautil.pc.in
    ${PROJECT_BINARY_DIR}/qautil/qautil.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qautil/qautil.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT QAUtil
)
