# platform::Updater: the manifest over the libcurl client, the download
# streamed to a file by libcurl directly, minisign signatures checked with
# libsodium, the executable replaced by a rename and the application
# restarted by exec.
pkg_check_modules(QV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(QV_UPDATER_CURL REQUIRED IMPORTED_TARGET libcurl)
add_library(qv_linux_updater STATIC
            ${CMAKE_CURRENT_LIST_DIR}/updater_linux.cpp
            ${CMAKE_CURRENT_LIST_DIR}/updater_operations.cpp
            ${CMAKE_CURRENT_LIST_DIR}/updater_download.cpp
            ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp)
add_library(qv::linux_updater ALIAS qv_linux_updater)
target_include_directories(qv_linux_updater PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_linux_updater
                      PUBLIC qv::platform qv::common qv::context
                      PRIVATE qv::linux_http PkgConfig::QV_SODIUM PkgConfig::QV_UPDATER_CURL Threads::Threads)
