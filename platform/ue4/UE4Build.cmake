# The stand-in of the engine's build tool for plug-ins: stages a plug-in folder as the engine finds it,
# builds its modules with the header tool's reflection code, and models third-party libraries as
# external modules whose library a module loads itself at first use (delay-loaded).

# ue4_require_files(MODULE <name> WHERE <text> FILES <file>...)
# Stops the build when a file that a module needs is missing, saying where it belongs.
function(ue4_require_files)
  cmake_parse_arguments(A "" "MODULE;WHERE" "FILES" ${ARGN})
  foreach(file ${A_FILES})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${A_MODULE}: ${file} is missing. ${A_WHERE}")
    endif()
  endforeach()
endfunction()

# ue4_add_plugin(NAME <plugin> DIR <plugin folder>)
# The staged plug-in folder <build>/Plugins/<plugin>: its descriptor, Binaries/Linux with the module
# libraries, and the third-party libraries where their external modules ship them.
function(ue4_add_plugin)
  cmake_parse_arguments(A "" "NAME;DIR" "" ${ARGN})
  set(staged ${CMAKE_BINARY_DIR}/Plugins/${A_NAME})
  configure_file(${A_DIR}/${A_NAME}.uplugin ${staged}/${A_NAME}.uplugin COPYONLY)
  set_property(GLOBAL PROPERTY UE4_PLUGIN_${A_NAME}_DIR ${A_DIR})
  set_property(GLOBAL PROPERTY UE4_PLUGIN_${A_NAME}_STAGED ${staged})
endfunction()

# ue4_add_external_module(PLUGIN <plugin> NAME <module> SYSTEM_INCLUDE_DIRS <dir>... REQUIRED_FILES <file>...
#                         WHERE <text> DELAY_LOAD_LIBRARY <target> RUNTIME_DIR <folder below the plug-in>)
# A module that names it gets its headers as system headers (their warnings are not ours) and no
# link to the library: the library is staged in <staged plug-in>/<RUNTIME_DIR>/Linux and loaded by
# the module itself before its first call. Missing REQUIRED_FILES stop the build with WHERE.
function(ue4_add_external_module)
  cmake_parse_arguments(A "" "PLUGIN;NAME;WHERE;DELAY_LOAD_LIBRARY;RUNTIME_DIR" "SYSTEM_INCLUDE_DIRS;REQUIRED_FILES"
                        ${ARGN})
  ue4_require_files(MODULE ${A_NAME} WHERE "${A_WHERE}" FILES ${A_REQUIRED_FILES})
  get_property(staged GLOBAL PROPERTY UE4_PLUGIN_${A_PLUGIN}_STAGED)
  add_library(UE4Module-${A_NAME} INTERFACE)
  target_include_directories(UE4Module-${A_NAME} SYSTEM INTERFACE ${A_SYSTEM_INCLUDE_DIRS})
  set_target_properties(${A_DELAY_LOAD_LIBRARY} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${staged}/${A_RUNTIME_DIR}/Linux)
  set_property(GLOBAL PROPERTY UE4_MODULE_${A_NAME}_DELAY_LOAD ${A_DELAY_LOAD_LIBRARY})
endfunction()

# ue4_add_module(PLUGIN <plugin> NAME <module> [MODULES <modules>...] [DEPS <libraries>...])
# Builds <plugin folder>/Source/<module> as the engine's build tool builds it for the editor: the
# header tool over Classes/*.h into <build>/ue4/<module>/Inc, the Private/*.cpp sources with that
# reflection code into <module>_objects (for white-box tests) and the module library
# UE4Editor-<module> in the staged plug-in's Binaries/Linux. Classes/ and the generated headers are
# public, Private/ is the module's own; <MODULE>_API exports. MODULES are other modules of this
# build (ue4_add_module, ue4_add_external_module); DEPS are stand-in engine libraries. Other modules
# use this one through the target UE4Module-<module>.
function(ue4_add_module)
  cmake_parse_arguments(A "" "PLUGIN;NAME" "MODULES;DEPS" ${ARGN})
  get_property(plugin_dir GLOBAL PROPERTY UE4_PLUGIN_${A_PLUGIN}_DIR)
  get_property(staged GLOBAL PROPERTY UE4_PLUGIN_${A_PLUGIN}_STAGED)
  set(dir ${plugin_dir}/Source/${A_NAME})
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/Classes/*.h)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/Private/*.cpp)
  set(inc ${CMAKE_BINARY_DIR}/ue4/${A_NAME}/Inc)
  set(relative_headers "")
  set(outputs ${inc}/${A_NAME}.generated.cpp)
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${dir} ${header})
    list(APPEND relative_headers ${relative})
    get_filename_component(stem ${header} NAME_WE)
    list(APPEND outputs ${inc}/${stem}.generated.h)
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND UE4HeaderTool --module ${A_NAME} --module-dir ${dir} --output ${inc} ${relative_headers}
    DEPENDS UE4HeaderTool ${headers}
    COMMENT "Header tool: ${A_NAME}"
    VERBATIM)

  set(module_targets "")
  set(delay_loaded "")
  foreach(module ${A_MODULES})
    list(APPEND module_targets UE4Module-${module})
    get_property(library GLOBAL PROPERTY UE4_MODULE_${module}_DELAY_LOAD)
    if(library)
      list(APPEND delay_loaded ${library})
    endif()
  endforeach()

  string(TOUPPER ${A_NAME} upper)
  add_library(${A_NAME}_objects OBJECT ${sources} ${inc}/${A_NAME}.generated.cpp)
  target_include_directories(${A_NAME}_objects PUBLIC ${dir}/Classes ${inc} PRIVATE ${dir}/Private)
  target_compile_definitions(${A_NAME}_objects PUBLIC ${upper}_API=DLLEXPORT)
  target_link_libraries(${A_NAME}_objects PUBLIC UE4Engine ${A_DEPS} ${module_targets})
  orvane_warnings(${A_NAME}_objects)

  # The module's dependencies are linked in and kept private to it. A delay-loaded library is not
  # linked: its calls stay unbound (lazily bound, whatever the toolchain's default) until the
  # module has loaded it by path.
  add_library(UE4Editor-${A_NAME} SHARED $<TARGET_OBJECTS:${A_NAME}_objects>)
  target_link_libraries(UE4Editor-${A_NAME} PRIVATE UE4Engine ${A_DEPS} ${module_targets})
  target_link_options(UE4Editor-${A_NAME} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,lazy)
  set_target_properties(UE4Editor-${A_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${staged}/Binaries/Linux)
  if(delay_loaded)
    add_dependencies(UE4Editor-${A_NAME} ${delay_loaded})
  endif()

  add_library(UE4Module-${A_NAME} INTERFACE)
  target_include_directories(UE4Module-${A_NAME} INTERFACE ${dir}/Classes ${inc})
  target_compile_definitions(UE4Module-${A_NAME} INTERFACE ${upper}_API=DLLIMPORT)
  target_link_libraries(UE4Module-${A_NAME} INTERFACE UE4Editor-${A_NAME} ${module_targets})
endfunction()
