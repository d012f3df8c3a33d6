# One step of the web UI's build, run under a lock that every build folder of this source tree
# shares: node_modules exists once per tree, so an `npm ci` of one build folder must not replace it
# while another one runs Vite, and Vite refuses a second build of the same project at once.
#   cmake -DSTEP=install|build -DUI_DIR=<ui> -DLOCK=<file> [-DNPM= -DNODE= -DDIST= -DOUT=] -P UiBuildStep.cmake
#   install: `npm ci` unless node_modules is already at least as new as the lock file
#   build:   `npm run build` into DIST, then scripts/embed.mjs writes OUT
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 1800)

set(_installed "${UI_DIR}/node_modules/.package-lock.json")
if(STEP STREQUAL "install")
  # A build folder that waited for the lock finds the packages another one just installed.
  if(NOT EXISTS "${_installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${_installed}"
     OR NOT EXISTS "${UI_DIR}/node_modules/.bin")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(TOUCH "${_installed}")
elseif(STEP STREQUAL "build")
  execute_process(COMMAND "${NPM}" run build -- --outDir "${DIST}" --emptyOutDir --logLevel warn
                  WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${NODE}" "${UI_DIR}/scripts/embed.mjs" "${DIST}" "${OUT}"
                  WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
else()
  message(FATAL_ERROR "UiBuildStep: unknown STEP '${STEP}'")
endif()
