# Stand-ins for the message service, the helper blessing and the bundle resources (used by the message
# clients, the install helper client and the stand-in install helper).
set(UPDATER_XPC_SERVICE_DIR "/tmp/Corvane.services" CACHE STRING
    "Folder of the local sockets that stand in for the system message services (CORVANE_XPC_SERVICE_DIR)")
set(UPDATER_HELPER_TOOLS_DIR "" CACHE STRING
    "Folder of the privileged helper tools; empty: beside the running executable (CORVANE_HELPER_TOOLS_DIR)")
set(UPDATER_BUNDLE_RESOURCES_DIR "" CACHE STRING
    "The application's resources folder; empty: Resources beside the executable (CORVANE_BUNDLE_RESOURCES_DIR)")
list(APPEND PLATFORM_SOURCES
  LinuxXpcService.cpp
  LocalXpcFrame.cpp
  LocalXpcListener.cpp
  PeerCredentials.cpp
  LinuxHelperBlessService.cpp
  LinuxBundleResourceService.cpp
)
set_source_files_properties(LocalXpcListener.cpp DIRECTORY ${CMAKE_CURRENT_LIST_DIR} PROPERTIES
  COMPILE_DEFINITIONS "UPDATER_XPC_SERVICE_DIR=\"${UPDATER_XPC_SERVICE_DIR}\"")
set_source_files_properties(LinuxHelperBlessService.cpp DIRECTORY ${CMAKE_CURRENT_LIST_DIR} PROPERTIES
  COMPILE_DEFINITIONS "UPDATER_HELPER_TOOLS_DIR=\"${UPDATER_HELPER_TOOLS_DIR}\"")
set_source_files_properties(LinuxBundleResourceService.cpp DIRECTORY ${CMAKE_CURRENT_LIST_DIR} PROPERTIES
  COMPILE_DEFINITIONS "UPDATER_BUNDLE_RESOURCES_DIR=\"${UPDATER_BUNDLE_RESOURCES_DIR}\"")
