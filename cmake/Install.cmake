# What `cmake --install` puts where on Linux, and the Debian package CPack makes from the same
# rules (scripts/install.sh and scripts/package.sh drive them). Nothing here builds anything:
# the rules copy what the plug-in targets, the renderer and the artwork generator have made.
#
# The plug-ins go to lib/vst3, lib/lv2 and lib/clap under the prefix, the folders hosts scan, never the
# multiarch library folder GNUInstallDirs would pick. Binaries are installed as targets, so
# `--strip` (and the package) strips them; the bundles' other files (LV2's Turtle files, written
# after the link by JUCE's helper) are copied from the bundle folders.
#
# Components: `ferrowave` is everything a user runs; `licences` adds the licence texts for a
# plain install; `debian` (only when asked for by name) is the Debian changelog. The package takes
# `ferrowave` and `debian`: its copyright file already carries every licence.

get_target_property (FERROWAVE_PRODUCT_NAME Ferrowave JUCE_PRODUCT_NAME)
get_target_property (FERROWAVE_APP_ID Ferrowave JUCE_BUNDLE_ID)
get_target_property (FERROWAVE_DESCRIPTION Ferrowave JUCE_DESCRIPTION)

set (FERROWAVE_PACKAGE_MAINTAINER "Ferrowave maintainers <maintainers@ferrowave.audio>"
     CACHE STRING "Maintainer field of the Debian package (Name <address>)")

set (ferrowave_doc_dir share/doc/ferrowave)

# The bundle folders without their binaries, then each binary into its place in the bundle.
foreach (format VST3 LV2)
    set (plugin Ferrowave_${format})
    string (TOLOWER "${format}" folder)
    install (DIRECTORY "$<TARGET_GENEX_EVAL:${plugin},$<TARGET_PROPERTY:${plugin},JUCE_PLUGIN_ARTEFACT_FILE>>"
             DESTINATION lib/${folder}
             COMPONENT ferrowave
             PATTERN "*.so" EXCLUDE)
endforeach()

# VST3 keeps its binary in Contents/<architecture>-linux; the last folder of the target's output
# directory is that name.
get_target_property (vst3_binary_dir Ferrowave_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component (vst3_architecture_dir "${vst3_binary_dir}" NAME)
install (TARGETS Ferrowave_VST3
         LIBRARY DESTINATION "lib/vst3/${FERROWAVE_PRODUCT_NAME}.vst3/Contents/${vst3_architecture_dir}"
         COMPONENT ferrowave)
install (TARGETS Ferrowave_LV2
         LIBRARY DESTINATION "lib/lv2/${FERROWAVE_PRODUCT_NAME}.lv2"
         COMPONENT ferrowave)
# A CLAP is a single shared library named .clap. It goes into a folder of its own inside lib/clap
# (hosts search the CLAP folders recursively): a shared library straight in a folder of /usr/lib
# makes the package run ldconfig on every install and removal, for a library nothing links.
install (TARGETS Ferrowave_CLAP
         LIBRARY DESTINATION "lib/clap/${FERROWAVE_PRODUCT_NAME}"
         COMPONENT ferrowave)
install (TARGETS Ferrowave_Standalone ferrowave-render
         RUNTIME DESTINATION bin
         COMPONENT ferrowave)

# The desktop entry and its icons, named by the bundle identifier as the freedesktop
# specifications recommend.
configure_file ("${PROJECT_SOURCE_DIR}/packaging/ferrowave.desktop.in"
                "${PROJECT_BINARY_DIR}/packaging/${FERROWAVE_APP_ID}.desktop" @ONLY)
install (FILES "${PROJECT_BINARY_DIR}/packaging/${FERROWAVE_APP_ID}.desktop"
         DESTINATION share/applications
         COMPONENT ferrowave)
foreach (size 256 48)
    install (FILES "${PROJECT_BINARY_DIR}/artwork/icon-${size}.png"
             DESTINATION share/icons/hicolor/${size}x${size}/apps
             RENAME "${FERROWAVE_APP_ID}.png"
             COMPONENT ferrowave)
endforeach()

install (FILES "${PROJECT_SOURCE_DIR}/packaging/copyright"
         DESTINATION ${ferrowave_doc_dir}
         COMPONENT ferrowave)
install (FILES
             "${PROJECT_SOURCE_DIR}/LICENSE"
             "${PROJECT_SOURCE_DIR}/resources/fonts/Inter-OFL.txt"
             "${PROJECT_SOURCE_DIR}/resources/fonts/NotoSansMono-OFL.txt"
             "${PROJECT_SOURCE_DIR}/resources/fonts/LexendExa-OFL.txt"
         DESTINATION ${ferrowave_doc_dir}
         COMPONENT licences)

# Manual pages and the changelog are installed compressed, without a name or time stamp in the
# gzip header so the package is the same every time.
function (ferrowave_gzip source target)
    execute_process (COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach (page Ferrowave.1 ferrowave-render.1)
    # A change to a page configures again, which compresses it again.
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${page}")
    ferrowave_gzip ("${PROJECT_SOURCE_DIR}/packaging/${page}" "${PROJECT_BINARY_DIR}/packaging/${page}.gz")
    install (FILES "${PROJECT_BINARY_DIR}/packaging/${page}.gz"
             DESTINATION share/man/man1
             COMPONENT ferrowave)
endforeach()

# A version number without a Debian revision makes this a native package, whose changelog is
# changelog.gz.
configure_file ("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
ferrowave_gzip ("${PROJECT_BINARY_DIR}/packaging/changelog" "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
install (FILES "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
         DESTINATION ${ferrowave_doc_dir}
         COMPONENT debian
         EXCLUDE_FROM_ALL)

#===================================================================================================
# The Debian package (scripts/package.sh): the same layout under /usr.
set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME ferrowave)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "Ferrowave")
set (CPACK_PACKAGE_CONTACT "${FERROWAVE_PACKAGE_MAINTAINER}")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)
# Each quadruplet installs one component of this build tree into the package.
set (CPACK_INSTALL_CMAKE_PROJECTS
     "${PROJECT_BINARY_DIR};${PROJECT_NAME};ferrowave;/"
     "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set (CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}")

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_NAME ferrowave)
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "${FERROWAVE_PACKAGE_MAINTAINER}")
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ferrowave.audio")
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_COMPRESSION_TYPE xz)
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "eight-band multiband dynamics and saturation effect")
# CPack puts the summary in front of this and indents it as the control file needs.
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ferrowave splits a stereo signal, carried as mid and side, into eight bands
with a linear-phase crossover. Every band runs through a compressor that
follows the band's own slowly moving level, a downward gate and a tanh
saturator at twice the sample rate, and automatic gain matching keeps the
output loudness close to the input's.

This package contains the VST3 and LV2 plug-ins, the standalone
application and ferrowave-render, which runs the effect over audio files.")

include (CPack)
