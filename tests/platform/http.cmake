# The libcurl client against loopback servers.
if(NOT QV_UNIT_ONLY)
  qv_test(http_curl_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_curl_test.cpp
    DEPS qv::linux_http qv::fake_http_server
    LABELS integration
    TIMEOUT 120)
  # GCC 12 warns about members left out of designated initializers, which
  # these tests use for requests and scripted replies.
  target_compile_options(http_curl_test PRIVATE -Wno-missing-field-initializers)
endif()
