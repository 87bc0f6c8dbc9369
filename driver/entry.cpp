// The driver's ODBC entry points, as the driver manager calls them. Each turns the handle it gets
// into the driver's wrapper, clears the wrapper's own diagnostics and forwards to psqlODBC, except
// where the driver does the work itself (connecting, statement text, catalog queries for "dbo",
// diagnostics of its own).
#include <odbcinst.h>

#include <new>

#include "driver/catalog.h"
#include "driver/handles.h"
#include "platform/version_block.h"

using namespace kavra::driver;

KAVRA_EXPORT_VERSION_BLOCK("KAVRA@Bramwick", "1.1.0", "1.1.0");

namespace {

constexpr const char* kDriverFile = "libpsqlodbc35wkavra.so";
constexpr SQLINTEGER kBulkCopyAttr = 1219;  // the bulk-copy switch of SQL Server's driver

// The connection lock of a handle (none for an environment).
std::unique_lock<std::recursive_mutex> Lock(Env&) { return {}; }
// The Dbc, Stmt and Desc overloads all lock one mutex, the connection's. Calls on a connection,
// its statements and its descriptors therefore run one at a time. The mutex is recursive, so a
// thread that already holds it can lock it again. Environment calls take no lock.
std::unique_lock<std::recursive_mutex> Lock(Dbc& d) { return std::unique_lock(d.lock()); }
std::unique_lock<std::recursive_mutex> Lock(Stmt& s) { return std::unique_lock(s.dbc().lock()); }
std::unique_lock<std::recursive_mutex> Lock(Desc& d) { return std::unique_lock(d.dbc().lock()); }

// Every handle-based entry point except SQLFreeHandle for a connection, SQLCancel and the
// diagnostic calls runs through Guard. Guard checks the handle, takes the lock and clears the
// driver's own records, in that order. It then runs the body and turns any C++ exception into an
// ODBC return code, because no exception may cross the extern "C" boundary. The lock is declared
// outside the try, so the catch handlers also raise their records while the lock is held.
template <typename H, typename F>
SQLRETURN Guard(SQLHANDLE handle, F&& body) {
  // A null handle gets SQL_INVALID_HANDLE with no record, since there is no wrapper to keep one.
  if (!handle) return SQL_INVALID_HANDLE;
  // H is chosen by the calling entry point from the kind of handle it is declared to take; the
  // pointer is cast with no runtime check.
  H& h = *static_cast<H*>(handle);
  auto lock = Lock(h);
  // The records are cleared only after the lock is held, so one thread cannot wipe records another
  // thread's call is raising. If this call raises nothing, diag().active() stays false and
  // SQLGetDiagRec falls through to psqlODBC's records on the inner handle.
  h.diag().Clear();
  try {
    return body(h);
  } catch (const std::bad_alloc&) {
    // Allocation failure anywhere in the body, including in psqlODBC glue or string conversion,
    // becomes HY001 with SQL_ERROR.
    return h.diag().Raise("HY001", "Memory allocation error");
  } catch (...) {
    // Any other exception becomes HY000 with SQL_ERROR; the exception's own text is not passed on.
    return h.diag().Raise("HY000", "Internal error of the driver");
  }
}

// For connection calls that need psqlODBC.
template <typename F>
SQLRETURN WithDbc(SQLHDBC handle, F&& body) {
  // A connection can be allocated while psqlODBC failed to load; its inner handle is then empty.
  // Every call that needs psqlODBC checks for this here and raises IM003 with the environment's
  // load error.
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    if (!d.psql() || !d.inner()) return d.diag().Raise("IM003", d.env().load_error());
    return body(d, *d.psql());
  });
}

// No psqlODBC check is made here. Statements are allocated in SQLAllocHandle only through WithDbc,
// which already required psqlODBC and an inner connection.
template <typename F>
SQLRETURN WithStmt(SQLHSTMT handle, F&& body) {
  return Guard<Stmt>(handle, [&](Stmt& s) -> SQLRETURN { return body(s, *s.psql()); });
}

// Explicit descriptors are allocated in SQLAllocHandle only through WithDbc, like statements, so
// psqlODBC is taken as present.
template <typename F>
SQLRETURN WithDesc(SQLHDESC handle, F&& body) {
  return Guard<Desc>(handle, [&](Desc& d) -> SQLRETURN { return body(d, *d.psql()); });
}

// Each case casts to the concrete type before converting to Handle*. Converting the void* straight
// to Handle* would skip the base-class pointer adjustment if Handle is not at offset zero. An
// unknown type or a null handle gives nullptr, which the diagnostic entry points answer with
// SQL_INVALID_HANDLE.
Handle* AsHandle(SQLSMALLINT type, SQLHANDLE h) {
  if (!h) return nullptr;
  switch (type) {
    case SQL_HANDLE_ENV: return static_cast<Env*>(h);
    case SQL_HANDLE_DBC: return static_cast<Dbc*>(h);
    case SQL_HANDLE_STMT: return static_cast<Stmt*>(h);
    case SQL_HANDLE_DESC: return static_cast<Desc*>(h);
    default: return nullptr;
  }
}

// The flag records which member holds the text: false with only the narrow string, true with only
// the UTF-16 string. Code further on reads the member the flag names.
SqlText Narrow(const SQLCHAR* text, SQLINTEGER length) { return SqlText{false, NarrowArg(text, length), {}}; }
SqlText Wide(const SQLWCHAR* text, SQLINTEGER length) { return SqlText{true, {}, WideArg(text, length)}; }


// The pairs of a data source in odbc.ini.
std::vector<Attribute> ReadDsn(const std::string& dsn) {
  // Pairs are read straight from the named section, in the order the key list gives them.
  std::vector<Attribute> out;
  // With a null key name, SQLGetPrivateProfileString writes the section's key names into this
  // buffer, each ended by a NUL. The buffer holds 16384 bytes of names.
  std::string keys(16384, '\0');
  const int n = SQLGetPrivateProfileString(dsn.c_str(), nullptr, "", keys.data(), static_cast<int>(keys.size()),
                                           "odbc.ini");
  // An unknown data source or an empty section returns an empty list, and SQLConnect then goes on
  // with only UID and PWD.
  if (n <= 0) return out;
  keys.resize(static_cast<size_t>(n));
  // The walk splits the names at each NUL. For "Driver\0Server\0" with n = 14, the first pass
  // takes "Driver" (0..5) and moves p to 7. The second takes "Server" (7..12) and moves p to 14,
  // which ends the loop. If n leaves out the last NUL, find returns npos and std::min clamps end
  // to the size, so the last name is still read whole.
  for (size_t p = 0; p < keys.size();) {
    const size_t end = std::min(keys.find('\0', p), keys.size());
    const std::string key = keys.substr(p, end - p);
    p = end + 1;
    // An empty name comes from two NULs in a row and is skipped.
    if (key.empty()) continue;
    // Each value is read into 4096 bytes, so a longer value arrives cut to what fits.
    std::string value(4096, '\0');
    const int m = SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), "", value.data(),
                                             static_cast<int>(value.size()), "odbc.ini");
    // A negative or zero count leaves the value empty, with the key still added.
    value.resize(m > 0 ? static_cast<size_t>(m) : 0);
    // The value is cut again at its first NUL, in case the count reached past the text. With no
    // NUL, find gives npos and the size is kept.
    value.resize(std::min(value.size(), value.find('\0')));
    out.push_back({key, value});
  }
  return out;
}

// Pairs of the connection string followed by those of its data source (the first occurrence of a
// keyword counts, so the string's own pairs win).
bool ConnectionAttributes(const std::string& text, std::vector<Attribute>* attrs) {
  // A string that does not parse returns false. Both SQLDriverConnect forms answer that with
  // 08001.
  auto parsed = ParseConnectionString(text);
  if (!parsed) return false;
  *attrs = std::move(*parsed);
  // odbc.ini is read only when DSN is given and DRIVER is not. A string with DRIVER connects with
  // its own pairs alone.
  const std::string* dsn = FindAttribute(*attrs, "DSN");
  // For "DSN=x;UID=a" where odbc.ini holds UID=b, the list becomes DSN=x, UID=a, …, UID=b, and the
  // first UID, a, is the one that counts.
  if (dsn && !FindAttribute(*attrs, "DRIVER"))
    for (Attribute& a : ReadDsn(*dsn)) attrs->push_back(std::move(a));
  return true;
}

// SQL_ERROR is kept as it is. Otherwise a 01004 record is raised and SQL_SUCCESS_WITH_INFO
// returned, whatever success code rc held. Raising makes the driver's record the handle's
// diagnostics for this call.
template <typename Char>
SQLRETURN Truncated(Diagnostics& diag, SQLRETURN rc) {
  // Callers use this only when the output buffer was non-null and too small.
  return rc == SQL_ERROR ? rc : diag.Raise("01004", "String data, right truncated", SQL_SUCCESS_WITH_INFO);
}

// A null argument stays nullopt after conversion, so "not given" stays distinct from an empty
// string when OwnTables and IsDbo look at it.
std::optional<std::string> InCodePage(const std::optional<std::u16string>& s) {
  if (!s) return std::nullopt;
  return Utf16ToCodePage(*s);
}

// Both a null argument and an empty string count as empty, so SQLTables treats them alike.
bool Empty(const std::optional<std::string>& s) { return !s || s->empty(); }

// SQLColAttribute on a statement without result columns: the count is 0, any column is unknown.
SQLRETURN NoColumns(Stmt& s, SQLUSMALLINT field, SQLLEN* number) {
  // The count fields give 0, and text and length are left untouched.
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (number) *number = 0;
    return SQL_SUCCESS;
  }
  // Every other field is 07009, whatever column number was asked for, since there are no columns.
  return s.diag().Raise("07009", "Invalid descriptor index");
}

// Whether SQLTables is asked for tables by name: no catalog, no schema or "dbo", a table name.
bool OwnTables(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
               const std::optional<std::string>& table) {
  // Any catalog name sends the call to psqlODBC, even with schema "dbo".
  if (!Empty(catalog)) return false;
  // Schema "dbo" is always answered by the driver. Example: catalog null, schema "dbo", table null
  // gives the driver's own query, with the table pattern "%".
  if (IsDbo(schema)) return true;
  // With no schema, only a real table name is handled here. Table "orders" is answered by the
  // driver, while table "%" or no table goes to psqlODBC, which lists everything.
  return Empty(schema) && !Empty(table) && *table != "%";
}

}  // namespace

extern "C" {

// ---- handles

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // A null output pointer leaves nowhere to put a handle and no handle to hold a record, so it is
  // a bare SQL_ERROR.
  if (!output) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  // This try covers the environment case, which runs outside Guard. An exception from Env::Create
  // becomes a bare SQL_ERROR.
  try {
    switch (type) {
      // The input handle is not used for an environment, so Guard is not involved.
      case SQL_HANDLE_ENV: {
        auto env = Env::Create();
        // A failed Create returns SQL_ERROR with no record, because no handle exists yet.
        if (!env) return SQL_ERROR;
        *output = env.release();
        return SQL_SUCCESS;
      }
      case SQL_HANDLE_DBC:
        // Guard<Env> rather than WithDbc: allocating a connection succeeds even when psqlODBC is
        // not loaded. The inner handle then stays empty, and the first call needing psqlODBC
        // raises IM003.
        return Guard<Env>(input, [&](Env& e) -> SQLRETURN {
          InnerHandle inner;
          if (e.psql()) {
            inner = AllocInner(*e.psql(), SQL_HANDLE_DBC, e.inner());
            // A failed inner allocation adds no own record. The environment's diagnostics then
            // fall through to psqlODBC's records on the inner environment.
            if (!inner) return SQL_ERROR;
          }
          *output = e.AddDbc(std::make_unique<Dbc>(e, std::move(inner)));
          // The environment keeps ownership through AddDbc, and the application receives the
          // returned pointer as its handle.
          return SQL_SUCCESS;
        });
      case SQL_HANDLE_STMT:
        // Statements need a loaded psqlODBC and an inner connection, which WithDbc checks.
        // psqlODBC's statement is allocated under the inner connection.
        return WithDbc(input, [&](Dbc& d, const PsqlOdbc& p) -> SQLRETURN {
          InnerHandle inner = AllocInner(p, SQL_HANDLE_STMT, d.inner());
          // On failure the connection's own records are cleared and inactive, so SQLGetDiagRec on
          // the connection reports psqlODBC's reason.
          if (!inner) return SQL_ERROR;
          *output = d.AddStmt(std::make_unique<Stmt>(d, std::move(inner)));
          return SQL_SUCCESS;
        });
      case SQL_HANDLE_DESC:
        // Explicit descriptors follow the same path as statements, and the connection keeps the
        // wrapper.
        return WithDbc(input, [&](Dbc& d, const PsqlOdbc& p) -> SQLRETURN {
          InnerHandle inner = AllocInner(p, SQL_HANDLE_DESC, d.inner());
          if (!inner) return SQL_ERROR;
          *output = d.AddDesc(std::make_unique<Desc>(d, std::move(inner)));
          return SQL_SUCCESS;
        });
      default:
        // An unknown handle type is SQL_ERROR, and no handle is written beyond the null set above.
        return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

// Each kind is freed under its own rules. Connections are handled without Guard because their lock
// must be released before they go.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return Guard<Env>(handle, [](Env& e) -> SQLRETURN {
        // An environment with connections still allocated is refused with HY010 and stays usable.
        if (e.has_dbcs()) return e.diag().Raise("HY010", "Function sequence error");
        // The delete happens inside Guard. This is sound only because an environment's lock is
        // empty and Guard touches nothing of h after the body returns.
        delete &e;
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_DBC: {
      // Freeing a connection is done by hand. Guard would keep the connection's own lock held past
      // the point where the connection leaves its environment.
      if (!handle) return SQL_INVALID_HANDLE;
      Dbc& d = *static_cast<Dbc*>(handle);
      {
        std::lock_guard guard(d.lock());
        d.diag().Clear();
        // A connected handle is refused with HY010; the application must call SQLDisconnect first.
        if (d.connected()) return d.diag().Raise("HY010", "Function sequence error");
      }
      // The lock scope has closed by now. The environment's RemoveDbc drops the wrapper while no
      // lock taken here is held.
      d.env().RemoveDbc(&d);  // the application uses the handle no more
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT:
      // The lock held here is the connection's, not the statement's. The statement can leave its
      // connection while locked, and Guard does not touch s afterwards.
      return Guard<Stmt>(handle, [](Stmt& s) -> SQLRETURN {
        s.dbc().RemoveStmt(&s);
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_DESC:
      return Guard<Desc>(handle, [](Desc& d) -> SQLRETURN {
        // Descriptors a statement allocated for itself cannot be freed this way; only explicit
        // ones can.
        if (d.is_implicit()) return d.diag().Raise("HY017", "Invalid use of an automatically allocated descriptor handle");
        d.dbc().RemoveDesc(&d);
        return SQL_SUCCESS;
      });
    default:
      // An unknown type cannot be read as any wrapper, so the handle is reported invalid.
      return SQL_INVALID_HANDLE;
  }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  // SQL_DROP goes through SQLFreeHandle so the wrapper is freed too, not only psqlODBC's
  // statement.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    // psqlODBC acts first. The wrapper's copy of the statement state changes only if that
    // succeeds, so the two do not drift apart on a failed call.
    const SQLRETURN rc = p.SQLFreeStmt(s.inner(), option);
    if (SQL_SUCCEEDED(rc)) s.FreeStmt(option);
    return rc;
  });
}

// ---- environment

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  // Attributes are only passed through; the driver keeps none of them itself.
  return Guard<Env>(handle, [&](Env& e) -> SQLRETURN {
    if (!e.psql()) return SQL_SUCCESS;  // reported when connecting
    return e.psql()->SQLSetEnvAttr(e.inner(), attr, value, length);
  });
}

// Unlike setting, reading has no value to give without psqlODBC, so IM003 is raised at once.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity,
                                SQLINTEGER* length) {
  return Guard<Env>(handle, [&](Env& e) -> SQLRETURN {
    if (!e.psql()) return e.diag().Raise("IM003", e.load_error());
    return e.psql()->SQLGetEnvAttr(e.inner(), attr, value, capacity, length);
  });
}

// Only environment and connection handles can end a transaction here. Any other type is an invalid
// handle.
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  if (type == SQL_HANDLE_ENV)
    return Guard<Env>(handle, [&](Env& e) -> SQLRETURN {
      // Without psqlODBC no connection can be open, so there is nothing to commit and success is
      // returned.
      if (!e.psql()) return SQL_SUCCESS;
      return e.psql()->SQLEndTran(SQL_HANDLE_ENV, e.inner(), completion);
    });
  if (type == SQL_HANDLE_DBC)
    return WithDbc(handle, [&](Dbc& d, const PsqlOdbc& p) {
      // After a successful commit or rollback, the result cursors the connection tracks are
      // dropped.
      const SQLRETURN rc = p.SQLEndTran(SQL_HANDLE_DBC, d.inner(), completion);
      // the end of the transaction closed the result cursors
      if (SQL_SUCCEEDED(rc)) d.ForgetResultCursors();
      return rc;
    });
  // A statement or descriptor handle passed here is rejected.
  return SQL_INVALID_HANDLE;
}

// ---- connections

SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* uid,
                             SQLSMALLINT uid_length, SQLCHAR* pwd, SQLSMALLINT pwd_length) {
  // The data source's pairs come from odbc.ini. UID and PWD given here replace those pairs through
  // SetAttribute, and only when their pointers are non-null.
  return Guard<Dbc>(handle, [&](Dbc& d) {
    std::vector<Attribute> attrs = ReadDsn(NarrowArg(dsn, dsn_length));
    if (uid) SetAttribute(attrs, "UID", NarrowArg(uid, uid_length));
    if (pwd) SetAttribute(attrs, "PWD", NarrowArg(pwd, pwd_length));
    // The second argument of Connect is false for the narrow entry points and true for the W ones.
    return d.Connect(std::move(attrs), false);
  });
}

SQLRETURN SQL_API SQLConnectW(SQLHDBC handle, SQLWCHAR* dsn, SQLSMALLINT dsn_length, SQLWCHAR* uid,
                              SQLSMALLINT uid_length, SQLWCHAR* pwd, SQLSMALLINT pwd_length) {
  return Guard<Dbc>(handle, [&](Dbc& d) {
    // The wide arguments are first converted to the code page, because odbc.ini is read with
    // narrow strings.
    std::vector<Attribute> attrs = ReadDsn(Utf16ToCodePage(WideArg(dsn, dsn_length)));
    if (uid) SetAttribute(attrs, "UID", Utf16ToCodePage(WideArg(uid, uid_length)));
    if (pwd) SetAttribute(attrs, "PWD", Utf16ToCodePage(WideArg(pwd, pwd_length)));
    return d.Connect(std::move(attrs), true);
  });
}

// No window handle is used and the completion flag is ignored; the connection string alone
// decides.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                                   SQLSMALLINT out_capacity, SQLSMALLINT* out_length, SQLUSMALLINT) {
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    const std::string text = NarrowArg(in, in_length);
    std::vector<Attribute> attrs;
    if (!ConnectionAttributes(text, &attrs)) return d.diag().Raise("08001", "Connection string parse error");
    SQLRETURN rc = d.Connect(std::move(attrs), false);
    // A failed connect returns before the output buffer is touched.
    if (!SQL_SUCCEEDED(rc)) return rc;
    SQLLEN full = 0;
    // The connection string handed back is the input text as given, not the list widened with the
    // data source's pairs. full always receives the text's whole length.
    const bool cut = CopyOut(text, out, out_capacity, &full);
    if (out_length) *out_length = static_cast<SQLSMALLINT>(full);
    // For text of 40 characters and out_capacity 20, cut is true, out_length gets 40, and 01004
    // comes back with SQL_SUCCESS_WITH_INFO. A null out only asks for the length, so no warning is
    // raised.
    return cut && out ? Truncated<char>(d.diag(), rc) : rc;
  });
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC handle, SQLHWND, SQLWCHAR* in, SQLSMALLINT in_length, SQLWCHAR* out,
                                    SQLSMALLINT out_capacity, SQLSMALLINT* out_length, SQLUSMALLINT) {
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    // The UTF-16 text is kept for the echo and converted to the code page only for parsing. Here
    // out_capacity counts characters, not bytes.
    const std::u16string text = WideArg(in, in_length);
    std::vector<Attribute> attrs;
    if (!ConnectionAttributes(Utf16ToCodePage(text), &attrs))
      return d.diag().Raise("08001", "Connection string parse error");
    SQLRETURN rc = d.Connect(std::move(attrs), true);
    if (!SQL_SUCCEEDED(rc)) return rc;
    SQLLEN full = 0;
    const bool cut = CopyOut(text, out, out_capacity, &full);
    if (out_length) *out_length = static_cast<SQLSMALLINT>(full);
    return cut && out ? Truncated<char16_t>(d.diag(), rc) : rc;
  });
}

// Disconnect works even without psqlODBC; Dbc::Disconnect decides what a connection never made
// returns.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
  return Guard<Dbc>(handle, [](Dbc& d) { return d.Disconnect(); });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                             SQLSMALLINT* length) {
  return WithDbc(handle, [&](Dbc& d, const PsqlOdbc& p) -> SQLRETURN {
    // Only the driver's own file name is answered here. Every other SQLGetInfo type goes to
    // psqlODBC.
    if (type == SQL_DRIVER_NAME) {
      SQLLEN full = 0;
      const bool cut = CopyOut(kDriverFile, static_cast<SQLCHAR*>(value), capacity, &full);
      if (length) *length = static_cast<SQLSMALLINT>(full);
      return cut && value ? Truncated<char>(d.diag(), SQL_SUCCESS) : SQL_SUCCESS;
    }
    return p.SQLGetInfo(d.inner(), type, value, capacity, length);
  });
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                              SQLSMALLINT* length) {
  return WithDbc(handle, [&](Dbc& d, const PsqlOdbc& p) -> SQLRETURN {
    // capacity arrives in bytes and is turned into characters for CopyOut, and the length goes
    // back in bytes. kDriverFile is 22 characters. With capacity 40 bytes, 20 characters fit, so
    // cut is true, length is 44 and 01004 is raised.
    if (type == SQL_DRIVER_NAME) {
      SQLLEN full = 0;
      const bool cut = CopyOut(CodePageToUtf16(kDriverFile), static_cast<SQLWCHAR*>(value),
                               capacity / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)), &full);
      if (length) *length = static_cast<SQLSMALLINT>(full * static_cast<SQLLEN>(sizeof(SQLWCHAR)));
      return cut && value ? Truncated<char16_t>(d.diag(), SQL_SUCCESS) : SQL_SUCCESS;
    }
    return p.SQLGetInfoW(d.inner(), type, value, capacity, length);
  });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    // The bulk-copy switch is held by the wrapper alone, so it can be set before psqlODBC is
    // loaded or connected. Its integer value arrives in the pointer argument itself.
    if (attr == kBulkCopyAttr) {
      d.bulk_copy_mode = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
      return SQL_SUCCESS;
    }
    // Every other attribute needs psqlODBC and an inner connection.
    if (!d.psql() || !d.inner()) return d.diag().Raise("IM003", d.env().load_error());
    // the result cursors being read end first (and with them the driver's own transaction)
    if (attr == SQL_ATTR_AUTOCOMMIT) d.FinishResultCursors();
    // Cursors were finished before this call, whether or not psqlODBC then accepts the new
    // autocommit value.
    const SQLRETURN rc = d.psql()->SQLSetConnectAttr(d.inner(), attr, value, length);
    // The connection records only a value psqlODBC accepted.
    if (SQL_SUCCEEDED(rc)) d.RememberAttr(attr, value);
    return rc;
  });
}

// Same steps as SQLSetConnectAttr, with psqlODBC's W function for string attributes.
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    if (attr == kBulkCopyAttr) {
      d.bulk_copy_mode = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
      return SQL_SUCCESS;
    }
    if (!d.psql() || !d.inner()) return d.diag().Raise("IM003", d.env().load_error());
    // the result cursors being read end first (and with them the driver's own transaction)
    if (attr == SQL_ATTR_AUTOCOMMIT) d.FinishResultCursors();
    const SQLRETURN rc = d.psql()->SQLSetConnectAttrW(d.inner(), attr, value, length);
    if (SQL_SUCCEEDED(rc)) d.RememberAttr(attr, value);
    return rc;
  });
}

// The bulk-copy switch is answered from the wrapper and needs no psqlODBC.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity,
                                    SQLINTEGER* length) {
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    if (attr == kBulkCopyAttr) {
      // A SQLUINTEGER is written whatever capacity says, as for other integer attributes.
      if (value) *static_cast<SQLUINTEGER*>(value) = d.bulk_copy_mode;
      if (length) *length = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
    }
    if (!d.psql() || !d.inner()) return d.diag().Raise("IM003", d.env().load_error());
    // While the driver's own transaction of result cursors has users, psqlODBC would report
    // autocommit off. The answer is SQL_AUTOCOMMIT_ON, given without asking psqlODBC.
    if (attr == SQL_ATTR_AUTOCOMMIT && d.cursor_transaction_users > 0) {
      // off underneath only for the driver's own transaction of result cursors
      if (value) *static_cast<SQLUINTEGER*>(value) = SQL_AUTOCOMMIT_ON;
      if (length) *length = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
    }
    return d.psql()->SQLGetConnectAttr(d.inner(), attr, value, capacity, length);
  });
}

// Same as SQLGetConnectAttr, with psqlODBC's W function for the attributes it answers.
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity,
                                     SQLINTEGER* length) {
  return Guard<Dbc>(handle, [&](Dbc& d) -> SQLRETURN {
    if (attr == kBulkCopyAttr) {
      if (value) *static_cast<SQLUINTEGER*>(value) = d.bulk_copy_mode;
      if (length) *length = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
    }
    if (!d.psql() || !d.inner()) return d.diag().Raise("IM003", d.env().load_error());
    if (attr == SQL_ATTR_AUTOCOMMIT && d.cursor_transaction_users > 0) {
      // off underneath only for the driver's own transaction of result cursors
      if (value) *static_cast<SQLUINTEGER*>(value) = SQL_AUTOCOMMIT_ON;
      if (length) *length = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
    }
    return d.psql()->SQLGetConnectAttrW(d.inner(), attr, value, capacity, length);
  });
}

// psqlODBC is not called, but WithDbc still requires it loaded. The text is translated by the same
// Stmt::Rewrite the statement calls use.
SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                               SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  return WithDbc(handle, [&](Dbc& d, const PsqlOdbc&) -> SQLRETURN {
    SqlText result;
    // A false result means Rewrite has already raised its records on the connection, so only
    // SQL_ERROR is returned.
    if (!Stmt::Rewrite(d, Narrow(in, in_length), d.diag(), &result)) return SQL_ERROR;
    SQLLEN full = 0;
    // Narrow input gives a narrow result, so result.narrow is the member filled.
    const bool cut = CopyOut(result.narrow, out, out_capacity, &full);
    if (out_length) *out_length = static_cast<SQLINTEGER>(full);
    return cut && out ? Truncated<char>(d.diag(), SQL_SUCCESS) : SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC handle, SQLWCHAR* in, SQLINTEGER in_length, SQLWCHAR* out,
                                SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  // Wide input stays wide through Rewrite, and the UTF-16 result is copied out. Here out_capacity
  // counts characters.
  return WithDbc(handle, [&](Dbc& d, const PsqlOdbc&) -> SQLRETURN {
    SqlText result;
    if (!Stmt::Rewrite(d, Wide(in, in_length), d.diag(), &result)) return SQL_ERROR;
    SQLLEN full = 0;
    const bool cut = CopyOut(result.utf16, out, out_capacity, &full);
    if (out_length) *out_length = static_cast<SQLINTEGER>(full);
    return cut && out ? Truncated<char16_t>(d.diag(), SQL_SUCCESS) : SQL_SUCCESS;
  });
}

// ---- statement text

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  // The statement's text is translated by Stmt, not passed to psqlODBC as it is.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.ExecDirect(Narrow(text, length)); });
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
  // Wide text goes to the same ExecDirect with its flag set.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.ExecDirect(Wide(text, length)); });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  // Preparing also goes through the wrapper, so Execute runs the translated text.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.Prepare(Narrow(text, length)); });
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.Prepare(Wide(text, length)); });
}

// Execute runs what Prepare left in the wrapper.
SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
  return WithStmt(handle, [](Stmt& s, const PsqlOdbc&) { return s.Execute(); });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* value) {
  // Data-at-execution goes through the wrapper, which knows how the statement was run.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.ParamData(value); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  // Further results are asked of the wrapper, which may answer for a wrapped statement itself.
  return WithStmt(handle, [](Stmt& s, const PsqlOdbc&) { return s.MoreResults(); });
}

// ---- statement attributes and bindings

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  // The last argument tells Stmt whether string values are UTF-16.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.SetAttr(attr, value, length, false); });
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.SetAttr(attr, value, length, true); });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity,
                                 SQLINTEGER* length) {
  // Reading attributes also goes through Stmt, with the same wide flag.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.GetAttr(attr, value, capacity, length, false); });
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity,
                                  SQLINTEGER* length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc&) { return s.GetAttr(attr, value, capacity, length, true); });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER value,
                             SQLLEN capacity, SQLLEN* indicator) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    // psqlODBC binds first. The wrapper keeps its own copy of the binding only on success, so both
    // hold the same bindings.
    const SQLRETURN rc = p.SQLBindCol(s.inner(), col, type, value, capacity, indicator);
    if (SQL_SUCCEEDED(rc)) s.BindCol(col, ColBinding{type, value, capacity, indicator});
    return rc;
  });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT param, SQLSMALLINT io, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN capacity, SQLLEN* indicator) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    // Parameters follow the same order: psqlODBC first, then the wrapper's copy on success.
    const SQLRETURN rc =
        p.SQLBindParameter(s.inner(), param, io, c_type, sql_type, size, digits, value, capacity, indicator);
    if (SQL_SUCCEEDED(rc))
      s.BindParam(param, ParamBinding{io, c_type, sql_type, size, digits, value, capacity, indicator});
    return rc;
  });
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    // The cursor name is stored in the wrapper as narrow text after psqlODBC accepts it.
    const SQLRETURN rc = p.SQLSetCursorName(s.inner(), name, length);
    if (SQL_SUCCEEDED(rc)) s.SetCursorName(Narrow(name, length));
    return rc;
  });
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT handle, SQLWCHAR* name, SQLSMALLINT length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    // The wide name is stored with its wide flag.
    const SQLRETURN rc = p.SQLSetCursorNameW(s.inner(), name, length);
    if (SQL_SUCCEEDED(rc)) s.SetCursorName(Wide(name, length));
    return rc;
  });
}

// ---- statement calls passed on as they are

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT capacity, SQLSMALLINT* length) {
  // Cursor names are read back from psqlODBC, not from the wrapper's copy.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) { return p.SQLGetCursorName(s.inner(), name, capacity, length); });
}

SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT handle, SQLWCHAR* name, SQLSMALLINT capacity, SQLSMALLINT* length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) { return p.SQLGetCursorNameW(s.inner(), name, capacity, length); });
}

// A wrapped UPDATE (Stmt::counted) answers as psqlODBC answers for an UPDATE: no rows to fetch, no
// columns to describe.

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
  return WithStmt(handle, [](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // A wrapped UPDATE has no result set, so every fetch reports SQL_NO_DATA without asking
    // psqlODBC.
    if (s.counted()) return SQL_NO_DATA;
    return p.SQLFetch(s.inner());
  });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN offset) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // The same holds whatever orientation or offset is asked for.
    if (s.counted()) return SQL_NO_DATA;
    return p.SQLFetchScroll(s.inner(), orientation, offset);
  });
}

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT handle, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                                   SQLUSMALLINT* status) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    if (s.counted()) {
      // The row count is zeroed; the row status array is left untouched.
      if (rows) *rows = 0;
      return SQL_NO_DATA;
    }
    return p.SQLExtendedFetch(s.inner(), orientation, offset, rows, status);
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER value,
                             SQLLEN capacity, SQLLEN* indicator) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // There is no cursor to read from, so 24000 is raised for any column.
    if (s.counted()) return s.diag().Raise("24000", "Invalid cursor state");
    return p.SQLGetData(s.inner(), col, type, value, capacity, indicator);
  });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER value, SQLLEN length) {
  // Data for parameters is passed through, so psqlODBC receives the values as sent.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) { return p.SQLPutData(s.inner(), value, length); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // A count the wrapper knows, for example from a wrapped UPDATE, wins over psqlODBC's.
    if (s.row_count()) {
      if (count) *count = *s.row_count();
      return SQL_SUCCESS;
    }
    return p.SQLRowCount(s.inner(), count);
  });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    if (s.counted()) {
      // A wrapped UPDATE reports no columns, to match SQLFetch.
      if (count) *count = 0;
      return SQL_SUCCESS;
    }
    return p.SQLNumResultCols(s.inner(), count);
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  // Parameter counts come from psqlODBC as it holds the statement.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) { return p.SQLNumParams(s.inner(), count); });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT capacity,
                                 SQLSMALLINT* length, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // Any column number is out of range when there are no columns.
    if (s.counted()) return s.diag().Raise("07009", "Invalid descriptor index");
    return p.SQLDescribeCol(s.inner(), col, name, capacity, length, type, size, digits, nullable);
  });
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT handle, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT capacity,
                                  SQLSMALLINT* length, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // Same answer as SQLDescribeCol for a wrapped UPDATE.
    if (s.counted()) return s.diag().Raise("07009", "Invalid descriptor index");
    return p.SQLDescribeColW(s.inner(), col, name, capacity, length, type, size, digits, nullable);
  });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT param, SQLSMALLINT* type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  // Parameters are described by psqlODBC for the statement it holds.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    return p.SQLDescribeParam(s.inner(), param, type, size, digits, nullable);
  });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text,
                                  SQLSMALLINT capacity, SQLSMALLINT* length, SQLLEN* number) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // A wrapped UPDATE is answered by NoColumns: a count of 0, or 07009 for any other field.
    if (s.counted()) return NoColumns(s, field, number);
    return p.SQLColAttribute(s.inner(), col, field, text, capacity, length, number);
  });
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT capacity, SQLSMALLINT* length, SQLLEN* number) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    if (s.counted()) return NoColumns(s, field, number);
    return p.SQLColAttributeW(s.inner(), col, field, text, capacity, length, number);
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
  // runs beside the call it cancels, so without the connection lock
  if (!handle) return SQL_INVALID_HANDLE;
  Stmt& s = *static_cast<Stmt*>(handle);
  // Neither the lock nor Guard is used here, so the statement's own records are not cleared and
  // exceptions are not caught.
  return s.psql()->SQLCancel(s.inner());
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
  return WithStmt(handle, [](Stmt& s, const PsqlOdbc& p) {
    const SQLRETURN rc = p.SQLCloseCursor(s.inner());
    // A successful close updates the wrapper as SQLFreeStmt with SQL_CLOSE would.
    if (SQL_SUCCEEDED(rc)) s.FreeStmt(SQL_CLOSE);
    return rc;
  });
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  // Positioned operations go straight to psqlODBC's cursor.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) { return p.SQLSetPos(s.inner(), row, operation, lock); });
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT operation) {
  // Bulk operations also go straight to psqlODBC.
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) { return p.SQLBulkOperations(s.inner(), operation); });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    // psqlODBC now produces the statement's result itself, so the wrapper drops what it had
    // prepared.
    s.ForgetPrepared();
    return p.SQLGetTypeInfo(s.inner(), type);
  });
}

SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT type) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {
    s.ForgetPrepared();
    return p.SQLGetTypeInfoW(s.inner(), type);
  });
}

// ---- catalog functions

SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                             SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* column,
                             SQLSMALLINT column_length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // Schema "dbo" is answered by the driver's own query, run as statement text, whatever catalog
    // was given.
    if (IsDbo(OptionalNarrow(schema, schema_length))) {
      // A null table pattern becomes "%". The column pattern is passed as an optional, so null and
      // empty stay distinct.
      std::string q = DboColumnsQuery(OptionalNarrow(table, table_length).value_or("%"),
                                      OptionalNarrow(column, column_length));
      return s.Query(SqlText{false, std::move(q), {}});
    }
    // For any other schema psqlODBC answers, after the wrapper drops its prepared state.
    s.ForgetPrepared();
    return p.SQLColumns(s.inner(), catalog, catalog_length, schema, schema_length, table, table_length, column,
                        column_length);
  });
}

SQLRETURN SQL_API SQLColumnsW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                              SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length, SQLWCHAR* column,
                              SQLSMALLINT column_length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // The wide arguments are converted to the code page to build the query. The query is converted
    // back to UTF-16 so it runs as wide text.
    if (IsDbo(InCodePage(OptionalWide(schema, schema_length)))) {
      std::string q = DboColumnsQuery(InCodePage(OptionalWide(table, table_length)).value_or("%"),
                                      InCodePage(OptionalWide(column, column_length)));
      return s.Query(SqlText{true, {}, CodePageToUtf16(q)});
    }
    s.ForgetPrepared();
    return p.SQLColumnsW(s.inner(), catalog, catalog_length, schema, schema_length, table, table_length, column,
                         column_length);
  });
}

SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                            SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* types,
                            SQLSMALLINT types_length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // The table name is read once and used both for the decision and for the query.
    const auto t = OptionalNarrow(table, table_length);
    if (OwnTables(OptionalNarrow(catalog, catalog_length), OptionalNarrow(schema, schema_length), t)) {
      // An empty or null table name becomes "%". Example: schema "dbo", table null gives
      // TablesQuery("%", types).
      std::string q = TablesQuery(Empty(t) ? "%" : *t, OptionalNarrow(types, types_length));
      return s.Query(SqlText{false, std::move(q), {}});
    }
    s.ForgetPrepared();
    // All other requests, including catalog ones, are answered by psqlODBC with the arguments as
    // given.
    return p.SQLTables(s.inner(), catalog, catalog_length, schema, schema_length, table, table_length, types,
                       types_length);
  });
}

SQLRETURN SQL_API SQLTablesW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                             SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length, SQLWCHAR* types,
                             SQLSMALLINT types_length) {
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) -> SQLRETURN {
    // Same decision as SQLTables, after converting each wide argument to the code page.
    const auto t = InCodePage(OptionalWide(table, table_length));
    if (OwnTables(InCodePage(OptionalWide(catalog, catalog_length)), InCodePage(OptionalWide(schema, schema_length)), t)) {
      std::string q = TablesQuery(Empty(t) ? "%" : *t, InCodePage(OptionalWide(types, types_length)));
      // The built query is converted to UTF-16 and run as wide text.
      return s.Query(SqlText{true, {}, CodePageToUtf16(q)});
    }
    s.ForgetPrepared();
    return p.SQLTablesW(s.inner(), catalog, catalog_length, schema, schema_length, table, table_length, types,
                        types_length);
  });
}

// The macro returns from the function that uses it and needs that function's statement parameter
// to be named handle. It forwards the arguments unchanged after dropping the wrapper's prepared
// state.
#define KAVRA_CATALOG(name, ...)                                           \
  return WithStmt(handle, [&](Stmt& s, const PsqlOdbc& p) {               \
    s.ForgetPrepared();                                                    \
    return p.name(s.inner(), __VA_ARGS__);                                 \
  })

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT handle, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1, SQLSMALLINT sl,
                                      SQLCHAR* t, SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT coll) {
  // Column privileges get no "dbo" handling; the schema is passed on as given.
  KAVRA_CATALOG(SQLColumnPrivileges, c, cl, s1, sl, t, tl, col, coll);
}

SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1, SQLSMALLINT sl,
                                       SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* col, SQLSMALLINT coll) {
  KAVRA_CATALOG(SQLColumnPrivilegesW, c, cl, s1, sl, t, tl, col, coll);
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT handle, SQLCHAR* pc, SQLSMALLINT pcl, SQLCHAR* ps, SQLSMALLINT psl,
                                 SQLCHAR* pt, SQLSMALLINT ptl, SQLCHAR* fc, SQLSMALLINT fcl, SQLCHAR* fs,
                                 SQLSMALLINT fsl, SQLCHAR* ft, SQLSMALLINT ftl) {
  // Both the primary and the foreign catalog, schema and table are passed through unchanged.
  KAVRA_CATALOG(SQLForeignKeys, pc, pcl, ps, psl, pt, ptl, fc, fcl, fs, fsl, ft, ftl);
}

SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT handle, SQLWCHAR* pc, SQLSMALLINT pcl, SQLWCHAR* ps, SQLSMALLINT psl,
                                  SQLWCHAR* pt, SQLSMALLINT ptl, SQLWCHAR* fc, SQLSMALLINT fcl, SQLWCHAR* fs,
                                  SQLSMALLINT fsl, SQLWCHAR* ft, SQLSMALLINT ftl) {
  KAVRA_CATALOG(SQLForeignKeysW, pc, pcl, ps, psl, pt, ptl, fc, fcl, fs, fsl, ft, ftl);
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1, SQLSMALLINT sl,
                                 SQLCHAR* t, SQLSMALLINT tl) {
  // Primary keys are looked up by psqlODBC with the schema as given.
  KAVRA_CATALOG(SQLPrimaryKeys, c, cl, s1, sl, t, tl);
}

SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1, SQLSMALLINT sl,
                                  SQLWCHAR* t, SQLSMALLINT tl) {
  KAVRA_CATALOG(SQLPrimaryKeysW, c, cl, s1, sl, t, tl);
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT handle, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1, SQLSMALLINT sl,
                                      SQLCHAR* pr, SQLSMALLINT prl, SQLCHAR* col, SQLSMALLINT coll) {
  // Procedure columns are passed on unchanged.
  KAVRA_CATALOG(SQLProcedureColumns, c, cl, s1, sl, pr, prl, col, coll);
}

SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1, SQLSMALLINT sl,
                                       SQLWCHAR* pr, SQLSMALLINT prl, SQLWCHAR* col, SQLSMALLINT coll) {
  KAVRA_CATALOG(SQLProcedureColumnsW, c, cl, s1, sl, pr, prl, col, coll);
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT handle, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1, SQLSMALLINT sl,
                                SQLCHAR* pr, SQLSMALLINT prl) {
  // Procedures are passed on unchanged.
  KAVRA_CATALOG(SQLProcedures, c, cl, s1, sl, pr, prl);
}

SQLRETURN SQL_API SQLProceduresW(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1, SQLSMALLINT sl,
                                 SQLWCHAR* pr, SQLSMALLINT prl) {
  KAVRA_CATALOG(SQLProceduresW, c, cl, s1, sl, pr, prl);
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT handle, SQLUSMALLINT id, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1,
                                    SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
  // The identifier type, scope and nullable arguments go through unchanged.
  KAVRA_CATALOG(SQLSpecialColumns, id, c, cl, s1, sl, t, tl, scope, nullable);
}

SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT handle, SQLUSMALLINT id, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1,
                                     SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable) {
  KAVRA_CATALOG(SQLSpecialColumnsW, id, c, cl, s1, sl, t, tl, scope, nullable);
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT handle, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1, SQLSMALLINT sl,
                                SQLCHAR* t, SQLSMALLINT tl, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  // The unique and reserved flags go through unchanged.
  KAVRA_CATALOG(SQLStatistics, c, cl, s1, sl, t, tl, unique, reserved);
}

SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1, SQLSMALLINT sl,
                                 SQLWCHAR* t, SQLSMALLINT tl, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  KAVRA_CATALOG(SQLStatisticsW, c, cl, s1, sl, t, tl, unique, reserved);
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT handle, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s1, SQLSMALLINT sl,
                                     SQLCHAR* t, SQLSMALLINT tl) {
  // Table privileges are passed on unchanged.
  KAVRA_CATALOG(SQLTablePrivileges, c, cl, s1, sl, t, tl);
}

SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT handle, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s1, SQLSMALLINT sl,
                                      SQLWCHAR* t, SQLSMALLINT tl) {
  KAVRA_CATALOG(SQLTablePrivilegesW, c, cl, s1, sl, t, tl);
}

#undef KAVRA_CATALOG

// ---- descriptors

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  // Only the target is guarded. The source's connection is not locked and its records are not
  // cleared.
  return WithDesc(target, [&](Desc& d, const PsqlOdbc& p) -> SQLRETURN {
    // A null source is refused after the target's records were already cleared.
    if (!source) return SQL_INVALID_HANDLE;
    // The source is cast to the wrapper and its inner descriptor passed on, so psqlODBC copies
    // between its own descriptors.
    return p.SQLCopyDesc(static_cast<Desc*>(source)->inner(), d.inner());
  });
}

SQLRETURN SQL_API SQLGetDescField(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER capacity, SQLINTEGER* length) {
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) {
    // Descriptor fields are read from psqlODBC.
    return p.SQLGetDescField(d.inner(), rec, field, value, capacity, length);
  });
}

SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER capacity, SQLINTEGER* length) {
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) {
    return p.SQLGetDescFieldW(d.inner(), rec, field, value, capacity, length);
  });
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER length) {
  // Descriptor fields are set in psqlODBC only; the wrapper keeps no copy of them.
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) { return p.SQLSetDescField(d.inner(), rec, field, value, length); });
}

SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER length) {
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) { return p.SQLSetDescFieldW(d.inner(), rec, field, value, length); });
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC handle, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT capacity,
                                SQLSMALLINT* length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* octets,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) {
    // Whole records are read from psqlODBC.
    return p.SQLGetDescRec(d.inner(), rec, name, capacity, length, type, subtype, octets, precision, scale, nullable);
  });
}

SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC handle, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT capacity,
                                 SQLSMALLINT* length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* octets,
                                 SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) {
    return p.SQLGetDescRecW(d.inner(), rec, name, capacity, length, type, subtype, octets, precision, scale, nullable);
  });
}

SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subtype,
                                SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                SQLLEN* string_length, SQLLEN* indicator) {
  return WithDesc(handle, [&](Desc& d, const PsqlOdbc& p) {
    // Whole records are set in psqlODBC only.
    return p.SQLSetDescRec(d.inner(), rec, type, subtype, length, precision, scale, data, string_length, indicator);
  });
}

// ---- diagnostics: the driver's own records when it raised them, else psqlODBC's

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT capacity, SQLSMALLINT* length) {
  // No Guard is used here. Clearing would erase the very records asked for, and no lock is taken.
  Handle* h = AsHandle(type, handle);
  if (!h) return SQL_INVALID_HANDLE;
  // If this handle's last guarded call raised its own records, only those are reported. For
  // example, after HY001 from Guard, record 1 is HY001.
  if (h->diag().active()) return h->diag().GetRec(rec, state, native, text, capacity, length);
  // Without psqlODBC or an inner handle there are no other records, so SQL_NO_DATA is returned.
  if (!h->psql() || !h->inner()) return SQL_NO_DATA;
  // Otherwise psqlODBC's records on the inner handle are reported, for the same handle type.
  return h->psql()->SQLGetDiagRec(type, h->inner(), rec, state, native, text, capacity, length);
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLWCHAR* state,
                                 SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT capacity, SQLSMALLINT* length) {
  Handle* h = AsHandle(type, handle);
  if (!h) return SQL_INVALID_HANDLE;
  // Own records are converted to UTF-16 by GetRecW.
  if (h->diag().active()) return h->diag().GetRecW(rec, state, native, text, capacity, length);
  if (!h->psql() || !h->inner()) return SQL_NO_DATA;
  return h->psql()->SQLGetDiagRecW(type, h->inner(), rec, state, native, text, capacity, length);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT field,
                                  SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length) {
  Handle* h = AsHandle(type, handle);
  if (!h) return SQL_INVALID_HANDLE;
  // The last argument of GetField is false for narrow string fields.
  if (h->diag().active()) return h->diag().GetField(rec, field, value, capacity, length, false);
  if (!h->psql() || !h->inner()) return SQL_NO_DATA;
  return h->psql()->SQLGetDiagField(type, h->inner(), rec, field, value, capacity, length);
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT field,
                                   SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length) {
  Handle* h = AsHandle(type, handle);
  if (!h) return SQL_INVALID_HANDLE;
  // It is true here, so string fields come back as UTF-16.
  if (h->diag().active()) return h->diag().GetField(rec, field, value, capacity, length, true);
  if (!h->psql() || !h->inner()) return SQL_NO_DATA;
  return h->psql()->SQLGetDiagFieldW(type, h->inner(), rec, field, value, capacity, length);
}

}  // extern "C"
