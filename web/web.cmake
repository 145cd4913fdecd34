# SPDX-License-Identifier: GPL-2.0-or-later
# The browser build (emscripten, through `make web`): the program's layers and the web host
# compiled to WebAssembly, with the page beside it in the build directory. Nothing is
# fetched at build or run time; the starter files are built into the module.

# The units that need no terminal, SDL or thread of their own.
file(GLOB TOLVANE_WEB_SOURCES CONFIGURE_DEPENDS
  src/console/*.cpp src/sound/*.cpp src/wave/*.cpp src/game/*.cpp
  src/host/pc/*.cpp src/host/cells/*.cpp src/host/keys/*.cpp src/host/web/*.cpp src/host/web/browser/*.cpp)
list(REMOVE_ITEM TOLVANE_WEB_SOURCES ${CMAKE_SOURCE_DIR}/src/sound/audio_output.cpp
     ${CMAKE_SOURCE_DIR}/src/sound/pulse_stream.cpp)
list(APPEND TOLVANE_WEB_SOURCES
  src/host/posix_file_system.cpp src/host/local_time.cpp src/host/terminal/key_decoder.cpp src/host/terminal/cp437.cpp
)

# The game's ends are exceptions, and Asyncify unwinds through the JavaScript-based ones.
set(TOLVANE_WEB_EXCEPTIONS "SHELL:-s DISABLE_EXCEPTION_CATCHING=0")

add_executable(tolvane_web ${TOLVANE_WEB_SOURCES})
set_target_properties(tolvane_web PROPERTIES OUTPUT_NAME tolvane SUFFIX ".js")
target_include_directories(tolvane_web PRIVATE src)
target_include_directories(tolvane_web SYSTEM PRIVATE web/compat)
target_compile_options(tolvane_web PRIVATE ${TOLVANE_WEB_EXCEPTIONS})
target_link_options(tolvane_web PRIVATE
  ${TOLVANE_WEB_EXCEPTIONS}
  "SHELL:-s ASYNCIFY=1"
  "SHELL:-s ASYNCIFY_STACK_SIZE=65536"
  "SHELL:-s ALLOW_MEMORY_GROWTH=1"
  "SHELL:-s ENVIRONMENT=web"
  "SHELL:-s FORCE_FILESYSTEM=1"
  "SHELL:-s EXPORTED_RUNTIME_METHODS=ccall,FS,UTF8ToString,stringToUTF8,lengthBytesUTF8,addRunDependency,removeRunDependency"
  "SHELL:-s EXPORTED_FUNCTIONS=_malloc,_free"
  -lidbfs.js
  "SHELL:--embed-file ${CMAKE_SOURCE_DIR}/data/tolvscor.dat@/starter/tolvscor.dat"
  "SHELL:--embed-file ${CMAKE_SOURCE_DIR}/data/doe.wav@/starter/doe.wav")
set_property(TARGET tolvane_web APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_SOURCE_DIR}/data/tolvscor.dat ${CMAKE_SOURCE_DIR}/data/doe.wav)

# The page itself, copied beside the module.
foreach(page_file index.html page.css page.js storage.js controls.js sound_worklet.js sw.js manifest.webmanifest)
  configure_file(${CMAKE_SOURCE_DIR}/web/${page_file} ${CMAKE_BINARY_DIR}/${page_file} COPYONLY)
endforeach()
# The desktop icon is the page's too.
configure_file(${CMAKE_SOURCE_DIR}/data/desktop/tolvane.svg ${CMAKE_BINARY_DIR}/icon.svg COPYONLY)
