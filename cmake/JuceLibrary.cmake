# JUCE's modules compiled once into a static library shared by the application and the window tests.
# JUCE's own sources are built without our warning flags.
add_library(juce_modules STATIC)
target_link_libraries(juce_modules
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_lto_flags)
target_compile_definitions(juce_modules PUBLIC
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_REPORT_APP_USAGE=0
  JUCE_CHECK_MEMORY_LEAKS=0)
# JUCE's module targets compile its sources with DEBUG/_DEBUG in Debug builds, and its headers refuse to link
# code that disagrees about debug mode; everything that includes JUCE sees the same definitions.
target_compile_definitions(juce_modules PUBLIC "$<$<CONFIG:Debug>:DEBUG=1;_DEBUG=1>")
get_target_property(JUCE_CORE_INCLUDES juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(juce_modules SYSTEM PUBLIC ${JUCE_CORE_INCLUDES})
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(juce_modules PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
find_package(X11 REQUIRED)
target_link_libraries(juce_modules PUBLIC X11::X11 Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(juce_modules PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The sanitizer build checks our code; JUCE's own sources, compiled without the address and undefined
# behaviour checks, still link with it and build in half the time.
if(UPDATER_SANITIZE)
  target_compile_options(juce_modules PRIVATE -fno-sanitize=all)
endif()
