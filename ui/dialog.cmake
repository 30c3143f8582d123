# The dialog halyard: the main window, run control on a worker thread, the
# Open file actions, settings, Help and About, on Qt Widgets. Without Qt
# Widgets the dialog is left out and everything else still builds.
find_package(Qt6 6.2 QUIET COMPONENTS Widgets)
if(NOT Qt6Widgets_FOUND)
  message(STATUS "Qt6 Widgets not found: the dialog halyard is not built")
  return()
endif()

add_library(halyard_dialog STATIC
  about_dialog.cpp
  dialog_layout.cpp
  help.cpp
  main_dialog.cpp
  main_dialog_files.cpp
  main_dialog_run.cpp
  main_dialog_settings.cpp
  message_box.cpp
  port_combo_box.cpp
  run_worker.cpp
  tip_combo_box.cpp
  ui_call_queue.cpp
  ui_observer.cpp
  ${PROJECT_SOURCE_DIR}/resources/halyard.qrc
)
set_target_properties(halyard_dialog PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(halyard_dialog PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(halyard_dialog PUBLIC halyard_runsetup halyard_settings halyard_core Qt6::Widgets)
