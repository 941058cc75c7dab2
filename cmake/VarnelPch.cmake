# Precompiled headers. Most of a translation unit's time here goes to parsing Qt and the standard
# library (three quarters of a widget file's compile), so a few small holder targets precompile what
# nearly every file includes, and every other target reuses the one that matches what it links:
# Qt Core only or Widgets too, with or without QtTest. A file whose target defines a macro that the
# precompiled headers test falls back to reading the headers as text (-Winvalid-pch says so), which
# is slower but never wrong.
# ccache serves them too: the launcher's sloppiness (CMakeLists.txt) lets it cache the holders'
# .gch files and the files that include them, and GCC needs -fpch-preprocess for its preprocessor
# mode, which a checkout in another folder falls back to. Off by default: each file loads a
# 170-240 MB header, and on a busy machine the system time that costs ate the parsing it saved
# (a widget file: 15.0 s user + 1.9 s system without, 10.8 s + 6.0 s with); -DVARNEL_PCH=ON to use.
option(VARNEL_PCH "Precompile the Qt and standard headers every target parses" OFF)

# GStreamer's flags bring -pthread, which defines _REENTRANT, and a header precompiled without it
# is refused: every target that reuses one compiles with -pthread, so one holder serves both.
# GCC's preprocessor mode, which ccache falls back to, needs -fpch-preprocess to see the header.
set(varnel_pch_options -pthread)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND varnel_pch_options -fpch-preprocess)
endif()

set(varnel_pch_std <algorithm> <chrono> <functional> <memory> <optional> <utility> <vector>)
set(varnel_pch_core
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QRegularExpression> <QSet> <QString>
  <QStringList> <QTimer> <QUrl> <QVariant> <QCoroTask>)
set(varnel_pch_gui
  <QAbstractButton> <QApplication> <QColor> <QFontMetricsF> <QHBoxLayout> <QImage> <QKeyEvent>
  <QLabel> <QLineEdit> <QMouseEvent> <QPainter> <QPainterPath> <QPushButton> <QScrollArea>
  <QScrollBar> <QVBoxLayout> <QWidget> <QWindow>)
set(varnel_pch_test <QTest> <QSignalSpy> <QTemporaryDir>)

# Everything whose usage requirements reach a target's compile lines: what it links directly, then
# what those pass on (a dependency's private links, $<LINK_ONLY:...>, bring no definitions).
function(varnel_pch_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    if(NOT links)
      set(links "")
    endif()
    foreach(link ${links})
      if(NOT link MATCHES "^\\$<" AND NOT link MATCHES "^-")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(varnel_pch_holder name)
  cmake_parse_arguments(H "" "" "LIBS;HEADERS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(WRITE ${source} "// Holds the precompiled headers that the other targets reuse.\n")
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PRIVATE ${H_LIBS})
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
  target_compile_options(${name} PRIVATE ${varnel_pch_options})
  if("Qt6::Test" IN_LIST H_LIBS)
    target_compile_options(${name} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
  endif()
endfunction()

function(varnel_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    varnel_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every C++ target of the tree the precompiled headers that fit it.
function(varnel_apply_pch)
  if(NOT VARNEL_PCH OR VARNEL_FUZZ)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  varnel_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(holders "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # Objects that tests compile on purpose to see them refused keep their exact command line.
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(has_cxx FALSE)
    foreach(source ${sources})
      if(source MATCHES "\\.cpp$")
        set(has_cxx TRUE)
        break()
      endif()
    endforeach()
    if(NOT has_cxx)
      continue()
    endif()
    varnel_pch_closure(${target} links)
    if(NOT "QCoro6::Core" IN_LIST links OR NOT "Qt6::Core" IN_LIST links)
      continue()
    endif()
    set(libs Qt6::Core QCoro6::Core)
    set(headers ${varnel_pch_std} ${varnel_pch_core})
    set(holder varnel_pch_core)
    if("Qt6::Widgets" IN_LIST links)
      list(APPEND libs Qt6::Widgets)
      list(APPEND headers ${varnel_pch_gui})
      set(holder varnel_pch_ui)
    endif()
    if("Qt6::Test" IN_LIST links)
      # QtTest's headers read QT_GUI_LIB, QT_WIDGETS_LIB and QT_NETWORK_LIB: a test target takes
      # the holder that defines exactly the ones it does, or GCC refuses the header.
      if(NOT "Qt6::Widgets" IN_LIST links AND "Qt6::Gui" IN_LIST links)
        list(APPEND libs Qt6::Gui)
        string(APPEND holder _gui)
      endif()
      if("Qt6::Network" IN_LIST links)
        list(APPEND libs Qt6::Network)
        string(APPEND holder _network)
      endif()
      list(APPEND libs Qt6::Test)
      list(APPEND headers ${varnel_pch_test})
      set(holder ${holder}_test)
      # QtTest defines QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR as each target's own
      # folders, so no shared header would fit; no test reads them (their paths come from
      # test_paths.h), so they go.
      target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    endif()
    if(NOT holder IN_LIST holders)
      varnel_pch_holder(${holder} LIBS ${libs} HEADERS ${headers})
      list(APPEND holders ${holder})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
    target_compile_options(${target} PRIVATE ${varnel_pch_options})
  endforeach()
endfunction()
