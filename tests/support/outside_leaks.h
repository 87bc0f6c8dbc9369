// Sanitized builds: the outside libraries under the driver (unixODBC, psqlODBC, libpq and the
// Kerberos and TLS libraries it loads) keep data in dynamic thread-local storage that
// LeakSanitizer can't walk, and some of their allocations live until exit. Only they are exempt,
// never our own code. Include this in exactly one source file of a test program that loads them;
// a program that loads more outside libraries names them in KAVRA_MORE_OUTSIDE_LEAKS first.
#ifndef KAVRA_TESTS_SUPPORT_OUTSIDE_LEAKS_H
#define KAVRA_TESTS_SUPPORT_OUTSIDE_LEAKS_H

#ifndef KAVRA_MORE_OUTSIDE_LEAKS
#define KAVRA_MORE_OUTSIDE_LEAKS ""
#endif

extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:psqlodbcw.so\nleak:libpq.so\nleak:libltdl.so\n"
         "leak:libcrypto.so\nleak:libssl.so\nleak:libgssapi_krb5.so\nleak:libkrb5.so\nleak:libkrb5support.so\n"
         KAVRA_MORE_OUTSIDE_LEAKS;
}

#endif
