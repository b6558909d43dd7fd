# The locale rules as a small library of their own, so tests link them without
# the rest of the shell. Included by src/main/CMakeLists.txt and by the tests.
add_library(velto_locale STATIC ${CMAKE_CURRENT_LIST_DIR}/locale.cpp)
target_include_directories(velto_locale PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(velto_locale PRIVATE ${VELTO_WARNINGS})
# GLib gives UTF-8 validation and the Unicode case tables.
target_link_libraries(velto_locale PRIVATE PkgConfig::GTK3)
