# The stand-in provider that bench/startup.sh runs the program against.
add_executable(startup_loopback ${CMAKE_CURRENT_LIST_DIR}/startup_loopback.cpp)
target_link_libraries(startup_loopback PRIVATE tovan_options tovan_loopback)
