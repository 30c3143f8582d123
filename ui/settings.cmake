# The settings file: INI profile semantics, CIniOp, AppSettings and the
# recent-file lists. No widgets here; the dialog and the tests link it.
add_library(halyard_settings STATIC
  ini_file.cpp
  ini_op.cpp
  settings.cpp
  recent_files.cpp
)
target_include_directories(halyard_settings PUBLIC ${PROJECT_SOURCE_DIR})
