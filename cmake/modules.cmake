# Helpers shared by the module CMakeLists files.

set_property(GLOBAL PROPERTY VEK_PLATFORM_LIBS "")

# Adds every direct child of DIR that has its own CMakeLists.txt, in name order.
function(vek_add_subdirectories dir)
  file(GLOB children RELATIVE ${PROJECT_SOURCE_DIR}/${dir} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(sub ${child} DIRECTORY)
    add_subdirectory(${PROJECT_SOURCE_DIR}/${dir}/${sub} ${PROJECT_BINARY_DIR}/${dir}/${sub})
  endforeach()
endfunction()

# vek_platform_library(NAME SOURCES... [DEPS libs...])
# Defines the static library vek_NAME from the module's sources and records it
# so the application and the tests link every platform module.
function(vek_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vek_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(vek_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VEK_PLATFORM_LIBS vek_${name})
endfunction()
