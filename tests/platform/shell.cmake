qv_test(platform_test SOURCES platform_test.cpp DEPS qv::platform)
if(NOT QV_UNIT_ONLY)
  # Pure parts of the Linux shell (no display needed) and the opener.
  qv_test(linux_shell_unit_test SOURCES linux_shell_unit_test.cpp DEPS qv::linux_shell)
endif()
