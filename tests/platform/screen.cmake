qv_test(screen_x11_pixels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_x11_pixels_test.cpp
        DEPS qv_linux_screen_pixels)
