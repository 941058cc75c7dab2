# moc, as AUTOMOC runs it, is handed every include folder of its target, the compiler's own
# (the C++ standard library, /usr/include) among them, and it follows every #include it can
# resolve. Reading the standard library took two thirds of each moc run (about 4 of 6 CPU seconds
# for a test file), and nothing there declares a class moc needs to know, so its output is the same
# without it. A small wrapper drops those folders from moc's command line; the project's and Qt's
# stay, so moc still sees Qt's gadgets and namespaces and its dependency files still name our
# headers. -DVARNEL_MOC_SYSTEM_INCLUDES=ON hands moc everything again.
option(VARNEL_MOC_SYSTEM_INCLUDES "Let moc read the compiler's own include folders" OFF)

function(varnel_apply_autogen)
  if(VARNEL_MOC_SYSTEM_INCLUDES)
    return()
  endif()
  get_target_property(moc Qt6::moc LOCATION)
  if(NOT moc)
    return()
  endif()
  set(skipped ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} ${CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES})
  list(REMOVE_DUPLICATES skipped)
  list(JOIN skipped "|" skipped)
  set(wrapper ${CMAKE_BINARY_DIR}/autogen/moc)
  file(WRITE ${wrapper}.in [=[#!/bin/bash
# Runs moc without the compiler's own include folders (cmake/VarnelAutogen.cmake says why).
args=()
while (($#)); do
  arg=$1
  shift
  dir=
  if [[ $arg == -I ]]; then
    dir=$1
    shift
    arg=-I$dir
  elif [[ $arg == -I* ]]; then
    dir=${arg#-I}
  fi
  if [[ -n $dir && "|@skipped@|" == *"|$dir|"* ]]; then
    continue
  fi
  args+=("$arg")
done
exec "@moc@" "${args[@]}"
]=])
  configure_file(${wrapper}.in ${wrapper} @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  varnel_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
    endif()
  endforeach()
endfunction()
