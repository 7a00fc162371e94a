# The units of one folder (a .h with its .cpp, or a lone header) include each
# other in one direction only, so that they stand in floors: a unit that
# includes another stands above it, and nothing below reaches back up. A loop
# of includes, through a header or a source, fails here with the includes
# that make it.
#
#   cmake -DFOLDER=<folder> [-DSTAMP=<file>] -P cmake/UnitOrder.cmake
#
# The build runs it for each folder before compiling the folder (STAMP is
# then touched once the folder passes); run by hand it checks one folder.
cmake_minimum_required(VERSION 3.20)
if(NOT FOLDER)
  message(FATAL_ERROR "UnitOrder: FOLDER is not set")
endif()
get_filename_component(folder "${FOLDER}" ABSOLUTE)
get_filename_component(name "${folder}" NAME)
file(GLOB files "${folder}/*.h" "${folder}/*.cpp")
list(SORT files)

set(units)
foreach(file IN LISTS files)
  get_filename_component(unit "${file}" NAME_WE)
  list(APPEND units ${unit})
endforeach()
list(REMOVE_DUPLICATES units)

# unit_<U>: the units U includes; why_<U>_<V>: the file and line that do.
foreach(file IN LISTS files)
  get_filename_component(unit "${file}" NAME_WE)
  get_filename_component(leaf "${file}" NAME)
  # A quoted include finds the folder's own files with or without the
  # folder's name in front.
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${name}/)?[^\"/]+\\.h\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"(${name}/)?([^\"/]+)\\.h\".*$" "\\2" target "${line}")
    if(target STREQUAL unit OR NOT target IN_LIST units)
      continue()
    endif()
    list(APPEND unit_${unit} ${target})
    if(NOT DEFINED why_${unit}_${target})
      string(STRIP "${line}" line)
      set(why_${unit}_${target} "${name}/${leaf}: ${line}")
    endif()
  endforeach()
endforeach()

# Takes away, floor by floor, every unit that includes none of those left;
# then, from the top, every unit that none of those left includes. What
# remains lies on a loop.
set(left ${units})
foreach(direction down up)
  while(left)
    set(free)
    foreach(unit IN LISTS left)
      set(tied FALSE)
      foreach(other IN LISTS left)
        if(direction STREQUAL down)
          set(from ${unit})
          set(to ${other})
        else()
          set(from ${other})
          set(to ${unit})
        endif()
        if(to IN_LIST unit_${from})
          set(tied TRUE)
          break()
        endif()
      endforeach()
      if(NOT tied)
        list(APPEND free ${unit})
      endif()
    endforeach()
    if(NOT free)
      break()
    endif()
    list(REMOVE_ITEM left ${free})
  endwhile()
endforeach()

if(left)
  set(report)
  foreach(unit IN LISTS left)
    foreach(target IN LISTS left)
      if(target IN_LIST unit_${unit})
        string(APPEND report "\n  ${unit} -> ${target}   (${why_${unit}_${target}})")
      endif()
    endforeach()
  endforeach()
  message(FATAL_ERROR "${name}/: units include each other in a loop, so one of these includes reaches up "
    "to a unit that stands above it; move the piece it needs down to a unit both sides stand on:${report}")
endif()

if(STAMP)
  file(TOUCH "${STAMP}")
endif()
