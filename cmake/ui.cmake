# Builds the page (ui/) with esbuild and compiles it into C as compressed
# GResources. Defines KELVO_UI_RESOURCES_C, the generated source to add to the
# program. `npm ci` runs once, when ui/node_modules is missing.
find_program(KELVO_NODE node REQUIRED)
find_program(KELVO_NPM npm REQUIRED)
find_program(KELVO_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(KELVO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(KELVO_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(KELVO_UI_STAMP ${KELVO_UI_DIR}/node_modules/.package-lock.json)
set(KELVO_UI_FILES index.html app.js app.css icon.svg pixels.svg)
list(TRANSFORM KELVO_UI_FILES PREPEND ${KELVO_UI_DIST}/ OUTPUT_VARIABLE KELVO_UI_OUTPUTS)
file(GLOB_RECURSE KELVO_UI_SOURCES CONFIGURE_DEPENDS
  ${KELVO_UI_DIR}/src/*.js ${KELVO_UI_DIR}/src/*.jsx ${KELVO_UI_DIR}/src/*.css
  ${KELVO_UI_DIR}/public/*)

add_custom_command(
  OUTPUT ${KELVO_UI_STAMP}
  COMMAND ${KELVO_NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${KELVO_UI_DIR}
  DEPENDS ${KELVO_UI_DIR}/package.json ${KELVO_UI_DIR}/package-lock.json
  COMMENT "Installing the page's npm packages")

add_custom_command(
  OUTPUT ${KELVO_UI_OUTPUTS}
  COMMAND ${KELVO_NODE} ${KELVO_UI_DIR}/build.mjs --outdir ${KELVO_UI_DIST}
  WORKING_DIRECTORY ${KELVO_UI_DIR}
  DEPENDS ${KELVO_UI_STAMP} ${KELVO_UI_DIR}/build.mjs ${KELVO_UI_DIR}/index.html ${KELVO_UI_SOURCES}
  COMMENT "Bundling the page")

set(KELVO_UI_RESOURCES_C ${CMAKE_BINARY_DIR}/generated/ui_resources.c)
add_custom_command(
  OUTPUT ${KELVO_UI_RESOURCES_C}
  COMMAND ${KELVO_GLIB_COMPILE_RESOURCES} --sourcedir=${KELVO_UI_DIST} --generate-source
          --target=${KELVO_UI_RESOURCES_C} ${KELVO_UI_DIR}/kelvo.gresource.xml
  DEPENDS ${KELVO_UI_DIR}/kelvo.gresource.xml ${KELVO_UI_OUTPUTS}
  COMMENT "Compiling the page into resources")
add_custom_target(kelvo_ui DEPENDS ${KELVO_UI_RESOURCES_C})
