# The Windows zip: `cpack -G ZIP` in a cross build makes culler-<version>-win64.zip, which unpacks
# into one folder, Culler\ (C:\Culler\ when unpacked into C:\, as the README and the nightly
# batch file have it): the five programs, Info-ZIP's zip.exe and unzip.exe, culler-nightly.bat,
# the README and the licences, and the manual pages as HTML in man\.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME culler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME culler-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /Culler)
set(CPACK_STRIP_FILES ON)  # the programs without their debugging symbols
include(CPack)
