# The project's own libraries (sorvo and the application's layers under app/) are shared by
# default. Linked statically, every test program carried its own copy of the whole program and
# its debug line tables (about 55 MB each, 9 GB a build tree); shared, each layer is linked once
# and a test program holds only its own code. -DVARNEL_SHARED_LIBS=OFF links them statically
# again, for a program that is copied somewhere on its own.
option(VARNEL_SHARED_LIBS "Build the project's own libraries as shared libraries" ON)

# Programs in bin/ find the libraries in lib/ through a RUNPATH relative to themselves, so a build
# tree still runs when it is moved or copied whole.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# The libraries below the interface compile their sources in batches of a few files: the Qt and
# standard headers a batch shares are parsed, and their inline code compiled, once per batch instead
# of once per file, which halves those libraries' share of a clean build. A file that defines a
# name another file of its library defines too (in an anonymous namespace) or a macro that would
# leak into the next file is marked SKIP_UNITY_BUILD_INCLUSION in its library's CMakeLists.txt.
# The interface's files alias their own metrics and texts and keep small helpers of their own; a
# part listed here gives each such name one meaning across its files and batches too, a part not
# listed (a new one, until it does) compiles file by file. A file that calls a function of a lower
# layer which a header of its own part overloads names it in full, so a batch cannot pick the other.
# -DVARNEL_UNITY_BUILD=OFF compiles every file alone.
option(VARNEL_UNITY_BUILD "Compile the lower libraries' sources in batches" ON)
set(VARNEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a library's unity build")
set(VARNEL_UNITY_UI_PARTS admin settings sheets newchat demo command shell app gallery call header composer desktop
    controls row kit chat linking message roster smileys recovery media signin version geometry notifications)

# varnel_unity_build(<target>): batches the target's sources where its folder allows it.
function(varnel_unity_build target)
  if(NOT VARNEL_UNITY_BUILD)
    return()
  endif()
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/app/ui(/([^/]+))?$" AND NOT CMAKE_MATCH_2 IN_LIST VARNEL_UNITY_UI_PARTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VARNEL_UNITY_BATCH_SIZE})
endfunction()

# varnel_pack_relocations(<target>): the shared library links with GNU ld and packed relative
# relocations, where the top-level CMakeLists.txt found that to work (it says why). GNU ld makes no
# gdb index and keeps cold and start-up code grouped by its own default script, so those two
# options of the faster linker are left out for it.
function(varnel_pack_relocations target)
  if(NOT VARNEL_PACK_RELOCATIONS OR NOT VARNEL_HAVE_PACKED_RELOCATIONS)
    return()
  endif()
  get_target_property(options ${target} LINK_OPTIONS)
  if(NOT options)
    set(options "")
  endif()
  list(FILTER options EXCLUDE REGEX "-fuse-ld=|--gdb-index|keep-text-section-prefix")
  list(APPEND options -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
  varnel_order_start_code(${target})
endfunction()

# varnel_order_start_code(<target>): the functions a start runs come first in the library's code
# (cmake/start_code_order.ld says why and how the list is made). GNU ld's script only: the other
# linkers read no INSERT scripts, so it goes with the packed relocations' switch to GNU ld.
option(VARNEL_ORDER_START_CODE "Place the functions a start runs together in each library" ON)
set(VARNEL_START_CODE_ORDER ${CMAKE_CURRENT_LIST_DIR}/start_code_order.ld)
function(varnel_order_start_code target)
  if(NOT VARNEL_ORDER_START_CODE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,-T,${VARNEL_START_CODE_ORDER})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VARNEL_START_CODE_ORDER})
endfunction()

# varnel_add_library(<name> <sources...>): one library of the project, shared or static as
# VARNEL_SHARED_LIBS says. Use it for every library under sorvo/ and app/ (configure fails
# otherwise, see varnel_check_libraries).
function(varnel_add_library name)
  if(VARNEL_SHARED_LIBS)
    add_library(${name} SHARED ${ARGN})
    # No <name>_EXPORTS definition: nothing reads it, and without it a file compiles with the
    # same command line as in a static build, so both share ccache's entries.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    # A layer names every library it uses: a missing link is an error here, not in whichever
    # program happens to link the layer first.
    if(NOT VARNEL_SANITIZE AND NOT VARNEL_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    varnel_pack_relocations(${name})
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
  varnel_unity_build(${name})
  set_property(GLOBAL APPEND PROPERTY VARNEL_LIBRARIES ${name})
endfunction()

function(varnel_libraries_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    varnel_libraries_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(libraries "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(STATIC|SHARED)_LIBRARY$" AND NOT excluded)
      list(APPEND libraries ${target})
    endif()
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

# Called once every library exists. A layer's library made with a plain add_library(... STATIC)
# would be copied into each shared layer that links it, and two copies of one object in a program
# is the silent kind of fault, so configure stops and says what to write instead.
# Then the build checks that no global symbol is defined by two of the libraries a program links:
# neither the static nor the dynamic linker reports one, they take the first they find, which
# once dropped a whole set of gallery scenes without a word.
function(varnel_check_libraries)
  get_property(own GLOBAL PROPERTY VARNEL_LIBRARIES)
  varnel_libraries_in(${CMAKE_SOURCE_DIR} all)
  set(checked ${own})
  foreach(library ${all})
    get_target_property(type ${library} TYPE)
    get_target_property(source_dir ${library} SOURCE_DIR)
    file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${source_dir})
    if(where MATCHES "^(sorvo|app)(/|$)" AND NOT library IN_LIST own)
      message(FATAL_ERROR "${where}/CMakeLists.txt: make ${library} with varnel_add_library(${library} ...) "
                          "instead of add_library (cmake/VarnelLibraries.cmake says why)")
    endif()
    # The tests' own helper libraries are linked beside the layers, so they join the check.
    if(where MATCHES "^tests/" AND type STREQUAL "STATIC_LIBRARY")
      list(APPEND checked ${library})
    endif()
  endforeach()
  set(files "")
  foreach(library ${checked})
    list(APPEND files $<TARGET_FILE:${library}>)
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/symbols-checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check-symbols ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${checked} ${CMAKE_SOURCE_DIR}/scripts/check-symbols
    COMMENT "Checking that no two libraries define one symbol"
    VERBATIM)
  add_custom_target(varnel_symbols ALL DEPENDS ${stamp})
endfunction()
