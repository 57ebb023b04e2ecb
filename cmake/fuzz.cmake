# tidings_fuzz_target(NAME CORPUS dir SOURCES file...)
#
# With clang a libFuzzer program (run it by hand for longer), whose test is a
# short run starting from the committed corpus; what it finds goes to a
# folder in the build tree, never into the sources.  With another compiler a
# replay driver feeds the corpus to the same entry point.
set(TIDINGS_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../platform/fuzz/replay_main.cpp)

function(tidings_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-found)
    file(MAKE_DIRECTORY ${found})
    add_test(NAME ${name} COMMAND ${name} -runs=20000 -max_len=4096 ${found} ${F_CORPUS})
  else()
    add_executable(${name} ${F_SOURCES} ${TIDINGS_FUZZ_REPLAY_MAIN})
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()
