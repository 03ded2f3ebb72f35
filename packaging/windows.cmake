# The Windows zip: `cpack -G ZIP` in a cross build makes culler-<version>-win64.zip with the five
# programs at its top, the README, the manual pages as HTML, and the examples.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME culler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME culler-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)  # the programs without their debugging symbols
include(CPack)
