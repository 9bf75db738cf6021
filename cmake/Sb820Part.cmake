# sb820_add_part(NAME SOURCES... [USES parts...]): one floor of the plug-in as
# a static library. Its code is built for the shared plug-in (position
# independent, hidden unless marked KIV_EXPORT) and sees the tree's root for
# includes; USES names the floors below it, which a part may include and link.
function(sb820_add_part name)
  cmake_parse_arguments(P "" "" "SOURCES;USES" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${P_USES} kiv)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
