# The Debian package: `cpack -G DEB` (or `cmake --build build --target package`) makes
# culler_<version>_<arch>.deb from the install rules.
set(CULLER_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# Debian wants the copyright notice and a compressed changelog in the package's doc folder.
install(FILES ${CULLER_PACKAGING_DIR}/copyright DESTINATION ${CULLER_DOC_DIR})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${CULLER_PACKAGING_DIR}/changelog
                           ${CMAKE_BINARY_DIR}/changelog.gz
                   DEPENDS ${CULLER_PACKAGING_DIR}/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CULLER_DOC_DIR})

set(CULLER_PACKAGE_MAINTAINER "Culler maintainers <culler@users.noreply.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME culler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CULLER_PACKAGE_MAINTAINER})
# The .deb carries the licence through its copyright file; other CPack generators show this.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trims the file areas of a WWIV BBS by age and downloads")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Culler keeps the file areas of a WWIV bulletin-board system trimmed.
For every file directory the BBS lists, it judges each file by its age and
download count, deletes, moves or de-lists the ones that go, rebuilds the
listings, backs the data files up with an outside archiver first, recovers
from an interrupted run, and logs everything. It works on BBS trees written
under MS-DOS (a DOSBox or dosemu drive folder, a Samba share) through DOS
drive mappings.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zip, unzip")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "arj, p7zip-full")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
