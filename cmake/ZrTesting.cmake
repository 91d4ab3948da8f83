# zr_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [AS_USER])
# Builds a Qt Test executable and registers it with ctest. Each test process makes its
# own throwaway HOME/XDG folders (tests/support/TestMain.h); the variables below only make
# sure nothing reaches the real ones even before that happens.
function(zr_add_test name)
    cmake_parse_arguments(ARG "AS_USER" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zr_test_support Qt6::Test ${ARG_LIBS})
    set(env
        "QT_QPA_PLATFORM=offscreen"
        "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-sandbox/nonexistent-config-home"
        "XDG_CONFIG_DIRS=${CMAKE_BINARY_DIR}/test-sandbox/nonexistent-config-dirs"
        "ZR_TEST_DATA_DIR=${PROJECT_SOURCE_DIR}/tests/data"
        "ZR_BUILD_DIR=${CMAKE_BINARY_DIR}"
        "ZR_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        # A suite started through sudo must not turn every copy of the tool it runs as root
        # into an elevated copy (which would drop the sandbox's settings folders).
        "SUDO_UID="
        "PKEXEC_UID=")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120 LABELS "${ARG_LABELS}")
    if(ARG_AS_USER)
        # The same executable again as an ordinary user: the machine-wide fallback only shows there.
        add_test(NAME ${name}_as_user
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-as-user.sh $<TARGET_FILE:${name}>)
        set_tests_properties(${name}_as_user PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120
                             SKIP_RETURN_CODE 77 LABELS "${ARG_LABELS}")
    endif()
endfunction()
