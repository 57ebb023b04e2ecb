# tidings_test(NAME SOURCES file... [LIBRARIES target...] [DEFINITIONS def...]
#              [DEPENDS target...] [INCLUDES dir...] [PROPERTIES prop value...]
#              [OWN_MAIN])
#
# A GoogleTest program whose tests ctest lists one by one.  It links
# GoogleTest and GoogleMock, and gtest's main unless the program brings its
# own (OWN_MAIN: the Qt tests, which need an application object first).
# DEPENDS are what the tests run rather than link (the server, a module);
# PROPERTIES go to every test of the program.
function(tidings_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;INCLUDES;PROPERTIES" ${ARGN})
  if(NOT T_SOURCES)
    message(FATAL_ERROR "tidings_test(${name}): no SOURCES")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tidings_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest_main GTest::gmock)
  endif()
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(T_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
