# Warnings for the project's own code; third-party sources (JUCE) are compiled without them.
function(updater_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wcast-align -Woverloaded-virtual -Werror)
endfunction()
