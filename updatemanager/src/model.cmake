# Product records, statuses, events, version numbers, file checksums and the guarded JSON file reader.
add_library(um_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileMd5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Installer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JsonFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JsonNesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParseVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProductStatus.cpp
)
target_include_directories(um_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(um_model PUBLIC basictools Boost::boost Boost::filesystem Poco::Foundation OpenSSL::Crypto)
updater_warnings(um_model)
