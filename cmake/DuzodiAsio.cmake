# Standalone Asio (Debian's libasio-dev), header-only: the receiving threads,
# their strands and the posts between them. For the Windows cross build only
# Asio's own headers are put on the include path (a folder of links to them),
# never the rest of the host's /usr/include.
find_path(DUZODI_ASIO_HEADERS asio.hpp
    HINTS /usr/include /usr/local/include
    NO_CMAKE_FIND_ROOT_PATH
    DOC "the folder that holds asio.hpp and asio/")
if(NOT DUZODI_ASIO_HEADERS)
    message(FATAL_ERROR "Asio not found: install Debian's libasio-dev")
endif()

add_library(duzodi_asio INTERFACE)
if(CMAKE_CROSSCOMPILING)
    set(asio_only ${CMAKE_BINARY_DIR}/asio-include)
    file(MAKE_DIRECTORY ${asio_only})
    foreach(entry asio.hpp asio)
        if(NOT EXISTS ${asio_only}/${entry})
            file(CREATE_LINK ${DUZODI_ASIO_HEADERS}/${entry} ${asio_only}/${entry} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(duzodi_asio SYSTEM INTERFACE ${asio_only})
else()
    target_include_directories(duzodi_asio SYSTEM INTERFACE ${DUZODI_ASIO_HEADERS})
endif()
# Aligned allocation is chosen by whether a standard header came before
# Asio's in each file; one choice for all, or frees would not match allocations.
target_compile_definitions(duzodi_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
find_package(Threads REQUIRED)
target_link_libraries(duzodi_asio INTERFACE Threads::Threads)
if(WIN32)
    target_compile_definitions(duzodi_asio INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(duzodi_asio INTERFACE ws2_32 mswsock)
endif()
