# The one version that every program prints and the package carries: the project's, unless a build
# asks for another (-DVN_VERSION=..., as the package check does for an upgrade).
if(NOT VN_VERSION)
  set(VN_VERSION ${PROJECT_VERSION})
endif()
