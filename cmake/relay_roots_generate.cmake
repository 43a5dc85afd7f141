# Writes OUT: a C++ source holding the certificates of BUNDLE as one PEM text.
file(STRINGS ${BUNDLE} lines)
set(body "")
set(inside FALSE)
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "-----BEGIN CERTIFICATE-----")
    set(inside TRUE)
    math(EXPR count "${count} + 1")
  endif()
  if(inside)
    string(APPEND body "\"${line}\\n\"\n")
  endif()
  if(line STREQUAL "-----END CERTIFICATE-----")
    set(inside FALSE)
  endif()
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from ${BUNDLE} (${count} certificates); do not edit.
#include \"vnc_proxy/builtin_roots.hpp\"

namespace tarnwick::vnc_proxy {

namespace {
constexpr char k_roots[] =
${body};
}  // namespace

std::string_view builtin_root_certificates() { return {k_roots, sizeof k_roots - 1}; }

}  // namespace tarnwick::vnc_proxy
")
file(RENAME ${OUT}.tmp ${OUT})
