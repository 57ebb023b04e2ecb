# Removes what the last `cmake --install` of this build put in place, as
# its install_manifest.txt lists it.  Only those files go: a board directory
# (and whatever an operator made beside the programs) stays.
#   [DESTDIR=ROOT] cmake -P uninstall.cmake MANIFEST   (the manifest names
#   the files without the DESTDIR they were installed under)
if(NOT CMAKE_ARGV3 OR NOT EXISTS "${CMAKE_ARGV3}")
  message(FATAL_ERROR "no install manifest ${CMAKE_ARGV3}: nothing was installed from this build")
endif()
file(STRINGS "${CMAKE_ARGV3}" installed)
set(removed 0)
foreach(name IN LISTS installed)
  set(file "$ENV{DESTDIR}${name}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    file(REMOVE "${file}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
message(STATUS "removed ${removed} installed file(s); board directories are left as they are")
