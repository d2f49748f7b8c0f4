# Disk images, their mount points and the opening of files for the user: this machine's stand-in tools,
# named by settings (each overridable at run time by the environment variable CORVANE_<name>).
set(UPDATER_DISK_IMAGE_TOOL "${PROJECT_BINARY_DIR}/tools/disk-image/disk-image-tool" CACHE FILEPATH
    "Disk-image tool that attaches an image at a mount point (CORVANE_DISK_IMAGE_TOOL)")
set(UPDATER_UNMOUNT_TOOL "${PROJECT_BINARY_DIR}/tools/disk-image/unmount-tool" CACHE FILEPATH
    "Tool that force-unmounts a mounted image (CORVANE_UNMOUNT_TOOL)")
set(UPDATER_VOLUMES_ROOT "/Volumes" CACHE PATH "Folder under which images are mounted (CORVANE_VOLUMES_ROOT)")
set(UPDATER_OPEN_TOOL "${PROJECT_BINARY_DIR}/tools/open-file/open-tool" CACHE FILEPATH
    "Tool that opens a file with its default application and waits (CORVANE_OPEN_TOOL)")

list(APPEND PLATFORM_SOURCES
  ProgramRunner.cpp
  LinuxDiskImageService.cpp
  LinuxOpenFileService.cpp
)
set_source_files_properties(LinuxDiskImageService.cpp DIRECTORY ${CMAKE_CURRENT_LIST_DIR} PROPERTIES
  COMPILE_DEFINITIONS
  "UPDATER_DISK_IMAGE_TOOL=\"${UPDATER_DISK_IMAGE_TOOL}\";UPDATER_UNMOUNT_TOOL=\"${UPDATER_UNMOUNT_TOOL}\";UPDATER_VOLUMES_ROOT=\"${UPDATER_VOLUMES_ROOT}\"")
set_source_files_properties(LinuxOpenFileService.cpp DIRECTORY ${CMAKE_CURRENT_LIST_DIR} PROPERTIES
  COMPILE_DEFINITIONS "UPDATER_OPEN_TOOL=\"${UPDATER_OPEN_TOOL}\"")
