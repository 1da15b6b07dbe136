# Warnings and sanitizers shared by every target of ours.
add_library(zelmor_options INTERFACE)
target_compile_options(zelmor_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
target_compile_definitions(zelmor_options INTERFACE
    QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
# CI builds with warnings as errors, so that a warning never lands; elsewhere they only show.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
    set(zelmor_werror_default ON)
else()
    set(zelmor_werror_default OFF)
endif()
option(ZELMOR_WERROR "treat the warnings of our own code as errors" ${zelmor_werror_default})
if(ZELMOR_WERROR)
    target_compile_options(zelmor_options INTERFACE -Werror)
endif()
# ZELMOR_SANITIZE: "address" (AddressSanitizer with UndefinedBehaviorSanitizer, what a Debug build
# has unless told), "thread" (ThreadSanitizer, with line numbers in any build type) or "none".
set(ZELMOR_SANITIZE "" CACHE STRING "the sanitizers of our code: address, thread or none (empty: address in a Debug build)")
set(zelmor_sanitize "${ZELMOR_SANITIZE}")
if(zelmor_sanitize STREQUAL "")
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(zelmor_sanitize address)
    else()
        set(zelmor_sanitize none)
    endif()
endif()
if(zelmor_sanitize STREQUAL "address")
    target_compile_options(zelmor_options INTERFACE -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer)
    target_link_options(zelmor_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
elseif(zelmor_sanitize STREQUAL "thread")
    target_compile_options(zelmor_options INTERFACE -fsanitize=thread -g -fno-omit-frame-pointer)
    target_link_options(zelmor_options INTERFACE -fsanitize=thread)
elseif(NOT zelmor_sanitize STREQUAL "none")
    message(FATAL_ERROR "ZELMOR_SANITIZE is address, thread or none, not \"${ZELMOR_SANITIZE}\"")
endif()

# zelmor_sanitized(TARGET): an executable of a sanitizer build takes the sanitizers' rules for the
# desktop's libraries and the options the tests need.
function(zelmor_sanitized name)
    if(NOT zelmor_sanitize STREQUAL "none")
        target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/SanitizerSupport.cpp")
        target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    endif()
endfunction()

# zelmor_module(NAME SOURCES... [LINKS ...]): one static library per module.
function(zelmor_module name)
    cmake_parse_arguments(M "" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${M_SOURCES})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC zelmor_options ${M_LINKS})
endfunction()

# zelmor_test(NAME SOURCES... LINKS ... [LABELS ...] [LOCKS ...]): one GoogleTest executable (a
# module's folder may build several, split by what their tests need). Its tests carry the name of
# their folder under tests/ as their label, so that `ctest -L NAME` selects that folder's tests;
# LABELS adds others (such as "wayland"). LOCKS names shared resources
# its tests must not use at the same time as other tests holding them (for example "sound-server"
# for tests that play into or change the sound devices).
# The tests of windows on the test desktop (those linking zelmor_quicktestsupport, without a
# display of their own) also carry the label "window": scripts/test.sh runs them again on a small
# screen.
# PROCESSORS is how many cores one of its tests keeps busy (the helpers decode on 4 threads), so
# that a parallel CTest run does not oversubscribe the machine. WRAPPER is a command line that each
# of its tests runs under (for example a private calendar server); ENVIRONMENT one NAME=VALUE.
function(zelmor_test name)
    cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS;ENVIRONMENT" "SOURCES;LINKS;LABELS;LOCKS;WRAPPER" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    zelmor_sanitized(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    if(T_WRAPPER)
        # gtest_discover_tests runs a test and its listing through this property.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_WRAPPER}")
    endif()
    set(environment)
    if(T_ENVIRONMENT)
        set(environment ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    target_link_libraries(${name} PRIVATE zelmor_options zelmor_testsupport ${T_LINKS})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(NOT T_PROCESSORS)
        set(T_PROCESSORS 1)
    endif()
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    list(PREPEND T_LABELS ${folder})
    if("zelmor_quicktestsupport" IN_LIST T_LINKS AND NOT T_WRAPPER)
        list(APPEND T_LABELS window)
    endif()
    # gtest_discover_tests writes property values unquoted, so a list (of labels, of locks) would
    # break its line; discovery gets the first label, and the lists are set after discovery, from
    # the list of the tests it found.
    set(list_properties)
    set(first_label ${T_LABELS})
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 1)
        list(GET T_LABELS 0 first_label)
        string(APPEND list_properties " LABELS \"${T_LABELS}\"")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        TEST_LIST ${name}_TESTS
        PROPERTIES LABELS "${first_label}" TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS} FIXTURES_REQUIRED fixtures
                   ${environment})
    if(T_LOCKS)
        # The holders of the keyboard and the pointer are told so: the windows of the other tests
        # then leave them the focus and the clicks (tests/support/DesktopLocks.h).
        string(APPEND list_properties " RESOURCE_LOCK \"${T_LOCKS}\"")
        set(lock_environment ${T_ENVIRONMENT})
        if("keyboard" IN_LIST T_LOCKS)
            list(APPEND lock_environment ZELMOR_TEST_KEYBOARD=1)
        endif()
        if("pointer" IN_LIST T_LOCKS)
            list(APPEND lock_environment ZELMOR_TEST_POINTER=1)
        endif()
        if(lock_environment)
            string(APPEND list_properties " ENVIRONMENT \"${lock_environment}\"")
        endif()
    endif()
    if(list_properties)
        set(listfile "${CMAKE_CURRENT_BINARY_DIR}/${name}_lists.cmake")
        file(WRITE "${listfile}"
            "foreach(test IN LISTS ${name}_TESTS)\n"
            "    set_tests_properties(\"\${test}\" PROPERTIES${list_properties})\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${listfile}")
    endif()
endfunction()

# zelmor_qml_module(TARGET URI uri SOURCES ... QML_FILES ... [IMPORTS ...] [DEPENDS ...]): a static
# library that is also the QML module `uri`, in the manner of Qt's examples. Its QML is compiled to
# byte code only: the bindings that this Qt's qmlcachegen turns into C++ can spin forever on
# attached properties. DEPENDS names the modules whose types its C++ types use besides QtQuick's,
# so that qmllint finds them.
function(zelmor_qml_module name)
    cmake_parse_arguments(M "" "URI" "SOURCES;QML_FILES;LINKS;IMPORTS;DEPENDS" ${ARGN})
    qt_add_library(${name} STATIC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON QT_QMLCACHEGEN_ARGUMENTS "--only-bytecode")
    string(REPLACE "." "/" path "${M_URI}")
    qt_add_qml_module(${name}
        URI ${M_URI}
        VERSION 1.0
        RESOURCE_PREFIX /qt/qml
        OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/qml/${path}"
        IMPORTS ${M_IMPORTS}
        DEPENDENCIES QtQuick ${M_DEPENDS}
        SOURCES ${M_SOURCES}
        QML_FILES ${M_QML_FILES})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC zelmor_options ${M_LINKS})
endfunction()
