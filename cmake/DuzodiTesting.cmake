# How the project's test programs are built and registered with CTest.
#
# duzodi_add_qtest(NAME name SOURCES ... [LIBRARIES ...] [LABELS ...]
#                  [ENVIRONMENT ...] [TIMEOUT seconds] [GUI])
#
# One Qt Test program, one CTest test of the same name. Every test carries
# labels: LABELS, or else those of its folder (DUZODI_TEST_LABELS, set at
# the top of the folder's CMakeLists.txt):
#   unit    code of the build tree, in-process
#   e2e     the installed receiver as a process
#   window  the monitor window, in-process or as the installed receiver
#   stress  long load and fault tests (scripts/test --stress)
# Tests labelled e2e, window or stress read the installed tree that
# DUZODI_STAGE names; they require the fixture "stage" that installs it.
# GUI: the program makes a QGuiApplication (QTEST_MAIN); it runs on the
# offscreen platform. The shared test headers of tests/support/ are on the
# include path of every test. In a build without a window (DUZODI_HEADLESS)
# the tests of the installed receiver run duzodi-headless (DUZODI_PROGRAM).
#
# duzodi_add_headless_run(name)
#
# The test program of an earlier duzodi_add_qtest, which runs the installed
# receiver, registered once more as name_headless: the same cases against
# duzodi-headless, the program without a window.

# Where the tests that run the installed receiver find it.
set(DUZODI_STAGE_DIR "${PROJECT_BINARY_DIR}/stage" CACHE PATH "Installation tree the end-to-end tests run")

set(DUZODI_STAGE_TEST_LABELS e2e window stress)

function(duzodi_add_qtest)
    cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT T_LABELS)
        set(T_LABELS ${DUZODI_TEST_LABELS})
    endif()
    if(NOT T_LABELS)
        message(FATAL_ERROR "Test ${T_NAME} has no label: set LABELS or DUZODI_TEST_LABELS")
    endif()
    set(uses_stage FALSE)
    foreach(label IN LISTS T_LABELS)
        if(label IN_LIST DUZODI_STAGE_TEST_LABELS)
            set(uses_stage TRUE)
        endif()
    endforeach()

    qt_add_executable(${T_NAME} ${T_SOURCES})
    set_target_properties(${T_NAME} PROPERTIES MACOSX_BUNDLE OFF)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBRARIES})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    duzodi_product_target(${T_NAME})

    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(env ${T_ENVIRONMENT})
    if(T_GUI)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(uses_stage)
        list(APPEND env DUZODI_STAGE=${DUZODI_STAGE_DIR})
        if(DUZODI_HEADLESS)
            list(APPEND env DUZODI_PROGRAM=${DUZODI_STAGE_DIR}/bin/duzodi-headless)
        endif()
        set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED stage)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    if(env)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
    endif()
    if(T_TIMEOUT)
        set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
endfunction()

function(duzodi_add_headless_run name)
    if(DUZODI_HEADLESS OR NOT TARGET duzodi-headless)
        return()
    endif()
    add_test(NAME ${name}_headless COMMAND ${name})
    get_test_property(${name} LABELS labels)
    get_test_property(${name} TIMEOUT timeout)
    set_tests_properties(${name}_headless PROPERTIES
        LABELS "${labels}"
        FIXTURES_REQUIRED stage
        ENVIRONMENT "DUZODI_STAGE=${DUZODI_STAGE_DIR};DUZODI_PROGRAM=${DUZODI_STAGE_DIR}/bin/duzodi-headless")
    if(timeout)
        set_tests_properties(${name}_headless PROPERTIES TIMEOUT ${timeout})
    endif()
endfunction()
