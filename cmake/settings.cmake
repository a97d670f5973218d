# The built-in defaults of src/base/settings.h. An environment variable of the same name overrides each at run time.
function(pcdn_setting name default meaning)
  set(${name} "${default}" CACHE STRING "${meaning}")
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/base/settings.cpp APPEND PROPERTY COMPILE_DEFINITIONS "${name}=\"${${name}}\"")
endfunction()

pcdn_setting(PCDN_LOGIN_HOST "localhost" "The login server's name or IPv4 address")
pcdn_setting(PCDN_STATS_HOST "localhost" "The statistics server's name or IPv4 address")
pcdn_setting(PCDN_NAT_HOST "localhost" "The NAT-type servers' name")
pcdn_setting(PCDN_VERIFY_BASE_URL "https://localhost/" "Where verification lists are fetched")
pcdn_setting(PCDN_DEFAULT_DIR "" "The working directory when the host names none; empty: pcdn in the user's cache directory")
pcdn_setting(PCDN_IDENTITY_DIR "/sdcard/marlix/tmp/" "The identity files' directory of last resort")
pcdn_setting(PCDN_PROBE_IPV4 "8.8.8.8" "An outside IPv4 address; only its route is looked up")
pcdn_setting(PCDN_PROBE_IPV6 "2000::" "An outside IPv6 address; only its route is looked up")
