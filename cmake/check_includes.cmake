cmake_policy(SET CMP0057 NEW)  # IN_LIST
# Include boundaries, run at every build (target include_boundaries):
#   - a module's sources include another module's header only when that
#     module exports it (qv_export_headers in its CMakeLists.txt);
#   - the attachment list model and the info file writer include no widget
#     header.
# Tests, fuzz targets and benchmarks reach internals on purpose and are not
# checked. Arguments: ROOT, MODULES and EXPORTED (lists, "|"-separated).
string(REPLACE "|" ";" modules "${MODULES}")
string(REPLACE "|" ";" exported "${EXPORTED}")

set(widget_free attach/attach_list.h attach/attach_list.cpp attach/work_copy.cpp attach/info_file.h
                attach/info_file.cpp attach/attach_settings.h attach/list_ui.h)
set(widget_headers "QWidget|QDialog|QMessageBox|QApplication|QMenu|QPushButton|QLabel|QLayout|QBoxLayout|QVBoxLayout|QHBoxLayout|QAbstractItemView|QTableView|QFileDialog|QInputDialog|QtWidgets|QScrollArea|QLineEdit|QTextEdit")

set(failures "")
foreach(module IN LISTS modules)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${module}/*.cpp ${ROOT}/${module}/*.h)
  list(FILTER files EXCLUDE REGEX "/(tests|fuzz)/")
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    list(FIND widget_free ${file} noWidgets)
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([a-z]+)/([^\"]+)\"")
        set(owner ${CMAKE_MATCH_1})
        set(header ${CMAKE_MATCH_1}/${CMAKE_MATCH_2})
        if(NOT owner STREQUAL module AND owner IN_LIST modules AND NOT header IN_LIST exported)
          list(APPEND failures "${file}: includes ${header}, which ${owner} does not export")
        endif()
        if(noWidgets GREATER -1 AND header MATCHES "^platform/(interaction|window)\\.h$")
          list(APPEND failures "${file}: includes ${header} (widgets)")
        endif()
      elseif(noWidgets GREATER -1 AND line MATCHES "#[ \t]*include[ \t]*<(${widget_headers})[>/]")
        list(APPEND failures "${file}: includes the widget header ${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Include boundaries:\n  ${text}")
endif()
