# What every exe of the build declares to Windows and how it is built, so that
# the shipped program and the tests that stand in for it behave alike:
#
# - DEP (NX) and ASLR (dynamic base, with the relocations it needs kept in a
#   .reloc section): the loader then places the image at a random base and
#   never executes its data. binutils 2.40 keeps .reloc for --dynamicbase.
# - terminal-server aware: without it Windows' terminal server would redirect
#   the program's INI and registry accesses on a shared machine.
# - subsystem 6.0: Vista and later treat a 4.0 program as a legacy one (its
#   frame metrics leave out the padded border and the DWM draws a wider frame
#   around a window sized for the narrower one); the program needs Vista's API
#   anyway (_WIN32_WINNT=0x0600).
# - stack protector on every function with an array or an address taken; the
#   canary's handler comes from the toolchain's static libssp.
# - no time stamp in the PE header and no build folder in the code, so two
#   builds of one commit give the same bytes (scripts/reproducible).
add_compile_options(-fstack-protector-strong
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
add_link_options(-fstack-protector-strong
  LINKER:--nxcompat LINKER:--dynamicbase LINKER:--tsaware
  LINKER:--major-subsystem-version,6 LINKER:--minor-subsystem-version,0
  LINKER:--no-insert-timestamp)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(LINKER:--high-entropy-va)
endif()

# Archives without member times, owners or modes (ar's D), so a library's
# bytes depend on its objects alone.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# The compile commands let the PE check see that every unit was built with the
# stack protector, which the stripped exe cannot show per function.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
