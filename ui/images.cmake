# Built-in XPM pictures and the activity bar, linked into the window code.
# Paths hang off this file's folder, so any CMakeLists.txt may include it.
add_library(duzodi_widgets STATIC
    ${CMAKE_CURRENT_LIST_DIR}/builtinimages.h
    ${CMAKE_CURRENT_LIST_DIR}/builtinimages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress.h
    ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
)
set_target_properties(duzodi_widgets PROPERTIES AUTOMOC ON)
target_include_directories(duzodi_widgets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(duzodi_widgets PUBLIC Qt6::Widgets)
duzodi_product_target(duzodi_widgets)
