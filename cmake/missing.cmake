# SPDX-License-Identifier: MIT
# A test that stands for tests a missing tool keeps from being built or
# registered: it fails, saying what to install.
#   cmake -DWHAT=... -DINSTALL=package -P missing.cmake
message(FATAL_ERROR "${WHAT} could not run: install ${INSTALL} (apt-get install ${INSTALL}) "
                    "and configure again, or configure with -DBUILD_TESTING=OFF for the tool alone")
