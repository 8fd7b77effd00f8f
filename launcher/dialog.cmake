# SPDX-License-Identifier: MIT
# Pelorun.exe: the dialog framework, the application, the two dialogs and the resources.
enable_language(RC)

add_executable(Pelorun WIN32
  ${CMAKE_CURRENT_LIST_DIR}/dialog_framework.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelorun_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelorun_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelorun.rc)
target_include_directories(Pelorun PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(Pelorun PRIVATE pelorun_runs comctl32)
# The resource script names the icon and the manifest by paths relative to itself.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pelorun.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/icon/pelorun.ico;${CMAKE_CURRENT_LIST_DIR}/pelorun.manifest;${CMAKE_CURRENT_LIST_DIR}/resource.h")
set_target_properties(Pelorun PROPERTIES OUTPUT_NAME Pelorun
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
