# The install side: confirmation files, component mode, disk images, archives, running installers and
# uninstallers, and the install thread.
# The product folder "/Library/Corvane/Corvane Tesselo" must exist before an install starts; on this machine it
# lies under the folder that stands in for the system's root, the same setting as the install helper's.
set(UPDATER_INSTALL_HELPER_ROOT "/tmp/Corvane.InstallHelper.root" CACHE STRING
    "Folder that the stand-in install helper uses as the system's root (CORVANE_INSTALL_HELPER_ROOT)")

add_library(um_install STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ArchiveExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComponentInstall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComponentMode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfirmFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileWithExtension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallTarget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallerRunner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallerType.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuotedPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleFileInstall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cpp
)
target_include_directories(um_install PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(um_install PUBLIC um_model um_helper platform basictools Boost::boost Boost::filesystem
                      Poco::Zip Poco::Foundation Threads::Threads)
target_compile_definitions(um_install PRIVATE UPDATER_INSTALL_HELPER_ROOT="${UPDATER_INSTALL_HELPER_ROOT}")
updater_warnings(um_install)
set_property(GLOBAL APPEND PROPERTY UPDATEMANAGER_AREAS um_install)
