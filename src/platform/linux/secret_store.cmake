# platform::SecretStore over the Secret Service (libsecret).
pkg_check_modules(QV_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(qv_linux_secret_store STATIC ${CMAKE_CURRENT_LIST_DIR}/secret_store_libsecret.cpp)
add_library(qv::linux_secret_store ALIAS qv_linux_secret_store)
target_include_directories(qv_linux_secret_store PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_linux_secret_store PUBLIC qv::platform qv::common PRIVATE PkgConfig::QV_LIBSECRET)
