# The library exports only its public interface: symbols of the namespace
# korvane::mirel, the Hartley transform (fht, FHT) in the global namespace and
# the Java natives. Anything else exported is an internal that lost its
# hidden visibility. Out-of-line copies of standard-library templates are
# tolerated: the standard headers give them default visibility, and they are
# weak, so they never clash with a program's own copies.
#
# It also checks that a few public names are there and that a known
# internal of the namespace stays hidden.
#
# Inputs: LIBRARY, NM; EXPECTED, the public names to look for, when not
# those of libmirelbase.

if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(public_prefix
  "^((vtable|typeinfo|typeinfo name|VTT|construction vtable for .* in|guard variable|"
  "non-virtual thunk to|virtual thunk to) (for )?)?"
  # a function template's demangled name starts with its return type
  "([A-Za-z_][A-Za-z0-9_:<>*&]* )?korvane::mirel::")
string(JOIN "" public_prefix ${public_prefix})
set(global_public "^(fht|FHT)(\\(|$)|^Java_")
# What the linker and the sanitizer runtimes define in every shared library.
set(toolchain
  "^(_init|_fini|_edata|_end|__bss_start|__odr_asan[._].*|__asan_.*|__ubsan_.*|__sancov_.*)$")
set(weak_std
  "^((vtable|typeinfo|typeinfo name|guard variable) for )?"
  # a function template's demangled name starts with its return type, of
  # one word or more ("unsigned long&") or a decltype
  "([A-Za-z_][A-Za-z0-9_:<>*&]*( [A-Za-z_][A-Za-z0-9_:<>*&]*)* |decltype \\(.*\\) )?"
  "(std|__gnu_cxx)::")
string(JOIN "" weak_std ${weak_std})

string(REPLACE ";" "\\;" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(offenders "")
set(names "")
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME", where the demangled NAME may contain blanks.
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name "${CMAKE_MATCH_2}")
  list(APPEND names "${name}")
  if(name MATCHES "${public_prefix}" OR name MATCHES "${global_public}"
     OR name MATCHES "${toolchain}")
    continue()
  endif()
  if(type MATCHES "^[WVu]$" AND name MATCHES "${weak_std}")
    continue()
  endif()
  # A weak instance of a standard template over standard and built-in types
  # only, whatever its return type spells (decltype (...), unsigned char*).
  if(type MATCHES "^[WVu]$" AND name MATCHES "(std|__gnu_cxx)::"
     AND NOT name MATCHES "korvane::|mirel_tool::|\\(anonymous namespace\\)")
    continue()
  endif()
  list(APPEND offenders "${type} ${name}")
endforeach()

list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no exported symbols read from ${LIBRARY}")
endif()
if(offenders)
  string(REPLACE ";" "\n  " offenders "${offenders}")
  message(FATAL_ERROR "symbols exported outside the public interface:\n  ${offenders}")
endif()

# Each name must begin an exported symbol (functions carry their parameters
# and possibly an ABI tag after it).
string(REPLACE ";" "\n" names "${names}")
if(NOT EXPECTED)
  set(EXPECTED
    "korvane::mirel::ResultText"
    "korvane::mirel::GlbBaseFactory"
    "korvane::mirel::GlbClassFactory"
    "korvane::mirel::MIREL_BUILD_TIMESTAMP"
    "korvane::mirel::AllocateMemoryPage("
    "typeinfo for korvane::mirel::DataObject")
endif()
foreach(expected IN LISTS EXPECTED)
  string(FIND "\n${names}" "\n${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "public symbol not exported: ${expected}")
  endif()
endforeach()
if(names MATCHES "korvane::mirel::AtomicAdd")
  message(FATAL_ERROR "the internal korvane::mirel::AtomicAdd is exported")
endif()

message(STATUS "${count} exported symbols, all public")
