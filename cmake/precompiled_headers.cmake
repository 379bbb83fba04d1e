# Precompiled headers: the outside headers nearly every file includes (Qt, QCoro, JSON, the
# standard library, GoogleTest) are parsed once per family instead of once per file. With g++
# a family's header is made once, by a small owner target, and shared by every target of the
# family: g++ takes it whatever other macros a target defines, as long as the headers do not
# look at them. clang (the fuzz build) compares every macro, so there each target makes its own.
option(CORVANTA_PCH "Precompile the outside headers most files include" ON)

set(CORVANTA_PCH_CORE
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string> <utility>
  <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QHash> <QList> <QObject>
  <QPointer> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QCoro/QCoroTask>
  <nlohmann/json.hpp>)
set(CORVANTA_PCH_WIDGETS ${CORVANTA_PCH_CORE}
  <QApplication> <QComboBox> <QFrame> <QHBoxLayout> <QLabel> <QLineEdit> <QListView>
  <QPainter> <QPushButton> <QScrollArea> <QStyledItemDelegate> <QToolButton> <QVBoxLayout>
  <QWidget>)
set(CORVANTA_PCH_TEST ${CORVANTA_PCH_CORE} <gtest/gtest.h>)
set(CORVANTA_PCH_WIDGET_TEST ${CORVANTA_PCH_WIDGETS} <gtest/gtest.h>)
# Benchmarks compile with other options than the libraries, so they have families of their own.
set(CORVANTA_PCH_BENCH ${CORVANTA_PCH_CORE})
set(CORVANTA_PCH_BENCH_WIDGETS ${CORVANTA_PCH_WIDGETS})

# Tests and benchmarks need line tables for a backtrace, not the full debug information of the
# product's own code; test code needs no more than -O1 (the code under test keeps its own).
set(CORVANTA_TEST_COMPILE_OPTIONS "")
set(CORVANTA_BENCH_COMPILE_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(CORVANTA_TEST_COMPILE_OPTIONS -O1 -g1)
  set(CORVANTA_BENCH_COMPILE_OPTIONS -g1)
endif()

if(CORVANTA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A header that does not fit is said, not silently parsed again.
  add_compile_options(-Winvalid-pch)
  set(_pch_empty ${CMAKE_BINARY_DIR}/pch/empty.cpp)
  file(WRITE ${_pch_empty} "")
  # name: the family; options: what its targets compile with; then what it links.
  function(_corvanta_pch_owner family options)
    set(owner corvanta_pch_${family})
    add_library(${owner} OBJECT ${_pch_empty})
    string(TOUPPER ${family} upper)
    target_precompile_headers(${owner} PRIVATE ${CORVANTA_PCH_${upper}})
    target_compile_options(${owner} PRIVATE ${options})
    target_link_libraries(${owner} PRIVATE ${ARGN})
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
  endfunction()
  set(_pch_core_links Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
  set(_pch_widget_links ${_pch_core_links} Qt6::Gui Qt6::Widgets)
  _corvanta_pch_owner(core "" ${_pch_core_links})
  _corvanta_pch_owner(widgets "" ${_pch_widget_links})
  if(CORVANTA_BUILD_BENCH)
    _corvanta_pch_owner(bench "${CORVANTA_BENCH_COMPILE_OPTIONS}" ${_pch_core_links})
    _corvanta_pch_owner(bench_widgets "${CORVANTA_BENCH_COMPILE_OPTIONS}" ${_pch_widget_links})
  endif()
  if(CORVANTA_BUILD_TESTS)
    _corvanta_pch_owner(test "${CORVANTA_TEST_COMPILE_OPTIONS}" ${_pch_core_links} GTest::gtest)
    _corvanta_pch_owner(widget_test "${CORVANTA_TEST_COMPILE_OPTIONS}" ${_pch_widget_links}
                        GTest::gtest)
  endif()
endif()

# Gives `target` the precompiled headers of `family`: core, widgets, test, widget_test, bench,
# bench_widgets.
function(corvanta_precompile target family)
  if(NOT CORVANTA_PCH)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} REUSE_FROM corvanta_pch_${family})
  else()
    # Each target's own, so only what every target of the family can find: not QCoro, which
    # the lowest libraries do not link.
    string(TOUPPER ${family} upper)
    set(headers ${CORVANTA_PCH_${upper}})
    list(REMOVE_ITEM headers <QCoro/QCoroTask>)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()
