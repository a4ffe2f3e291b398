# platform::Http over libcurl (OpenSSL flavour).
pkg_check_modules(QV_CURL REQUIRED IMPORTED_TARGET libcurl)
add_library(qv_linux_http STATIC ${CMAKE_CURRENT_LIST_DIR}/http_curl.cpp)
add_library(qv::linux_http ALIAS qv_linux_http)
target_include_directories(qv_linux_http PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_linux_http PUBLIC qv::platform qv::common PRIVATE PkgConfig::QV_CURL Threads::Threads)
