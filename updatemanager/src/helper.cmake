# Client of the privileged install helper: version check, (re)installation and commands.
add_library(um_helper STATIC
  ${CMAKE_CURRENT_LIST_DIR}/InstallHelperClient.cpp
)
target_include_directories(um_helper PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(um_helper PUBLIC um_scanner ipc platform basictools)
updater_warnings(um_helper)
set_property(GLOBAL APPEND PROPERTY UPDATEMANAGER_AREAS um_helper)
