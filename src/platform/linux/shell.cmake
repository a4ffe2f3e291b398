# The desktop shell (GTK 3, WebKitGTK 4.1), the tray icon
# (libayatana-appindicator3), global shortcuts (X11 key grabs) and the
# browser opener (xdg-open).
if(NOT QV_UNIT_ONLY)
  pkg_check_modules(QV_SHELL_DEPS REQUIRED IMPORTED_TARGET
                    gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 x11)
  add_library(qv_linux_shell STATIC
              ${CMAKE_CURRENT_LIST_DIR}/shell_gtk.cpp
              ${CMAKE_CURRENT_LIST_DIR}/tray_ayatana.cpp
              ${CMAKE_CURRENT_LIST_DIR}/shortcuts_x11.cpp
              ${CMAKE_CURRENT_LIST_DIR}/opener_xdg.cpp)
  target_include_directories(qv_linux_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qv_linux_shell PUBLIC qv::platform qv::context qv::common PRIVATE PkgConfig::QV_SHELL_DEPS)
  add_library(qv::linux_shell ALIAS qv_linux_shell)
endif()
