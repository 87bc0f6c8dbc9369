// Cursors: DECLARE CURSOR (and SET @c = CURSOR ...), OPEN, FETCH, CLOSE, DEALLOCATE.
//
// A cursor is a PL/pgSQL cursor variable (REFCURSOR) in the DECLARE section of the function that
// holds it (a procedure, or the function a batch runs as); DECLARE CURSOR opens it with its query
// (OPEN ... FOR), so OPEN and DEALLOCATE leave nothing, unless the cursor is opened again after a
// CLOSE or inside a loop that its DECLARE stands outside of: then that OPEN opens it. A cursor
// declared FOR UPDATE (or one that an UPDATE or DELETE ... WHERE CURRENT OF reads) is opened
// under the name with the prefix _for_upd_ and its query also reads the column row_id, which
// every FETCH puts into _row_id_upd for WHERE CURRENT OF (the support's protocol). Each FETCH sets
// __fetch_status, the value of @@FETCH_STATUS (0 when it read a row, -1 when not).
#ifndef KAVRA_CURSORS_H
#define KAVRA_CURSORS_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"

namespace kavra {

class Selectstm;  // select.h

// The declaration of @@FETCH_STATUS's variable in the enclosing function.
void DeclareFetchStatus();

// The cursor of a cursor statement (its quoted name or its variable's text), declared in the
// batch or routine being built; null when none is.
DeclareCursor* FindCursor(const std::wstring& key);

// WHERE CURRENT OF the cursor `key` (`shown` as the source writes it): the cursor then reads
// row_id for the statement; a cursor not declared in the batch or routine is refused.
void ReadCurrentOf(const std::wstring& key, const std::wstring& shown);

// FOR READ ONLY | FOR UPDATE [OF columns]
class CursorFor : public BaseClass {
 public:
  explicit CursorFor(const TokenStruct* node);
  ~CursorFor() override;
  std::wstring make_string() override { return text; }
  IdList* get_idlist() const { return columns.get(); }
  bool for_update() const { return text != L"FOR READ ONLY"; }

 private:
  std::wstring text;
  std::unique_ptr<IdList> columns;
};

// DECLARE name CURSOR ... FOR query | SET @variable = CURSOR ... FOR query
class DeclareCursor : public BaseClass {
 public:
  explicit DeclareCursor(const TokenStruct* node);
  ~DeclareCursor() override;
  std::wstring make_string() override;
  std::wstring make_string_func() override { return make_string(); }

  // The cursor as cursor statements name it: its quoted name or its variable's text.
  const std::wstring& key() const { return cursor_key; }
  // The cursor variable that holds it open (with the prefix _for_upd_ when it updates).
  std::wstring cursor_variable() const;
  bool updates() const { return for_update; }
  bool scrollable() const { return scroll; }
  // Called while the statements after the declaration are built.
  void read_for_update() { for_update = true; }
  // An OPEN statement: true when it has to open the cursor itself (the cursor was closed, or
  // the OPEN stands in a loop that the declaration is outside of); the declaration then leaves
  // the opening to the OPEN statements.
  bool open_later();
  // OPEN cursor [SCROLL] FOR query
  std::wstring open_text();

 private:
  std::unique_ptr<ClassId> name;
  std::unique_ptr<Vars> variable;
  std::unique_ptr<Selectstm> query;
  std::unique_ptr<CursorFor> for_clause;
  std::wstring cursor_key;
  bool for_update = false;
  bool scroll = false;
  bool first_open = true;   // no OPEN of it has been built yet
  bool deferred = false;    // OPEN statements open it, the DECLARE does not
  int loops_outside = 0;    // WHILE loops around the declaration
};

// OPEN cursor
class OpenCursor : public BaseClass {
 public:
  explicit OpenCursor(const TokenStruct* node);
  std::wstring make_string() override;

 private:
  DeclareCursor* cursor = nullptr;  // set when this OPEN opens the cursor itself
};

// <fetch_type>: NEXT, PRIOR, FIRST, LAST, ABSOLUTE n, RELATIVE n, [FROM].
class FetchType : public BaseClass {
 public:
  explicit FetchType(const TokenStruct* node);
  ~FetchType() override;
  // PL/pgSQL's direction ("PRIOR", "ABSOLUTE 3", ...), empty for the next row.
  std::wstring make_string() override { return direction; }

 private:
  std::wstring direction;
  std::unique_ptr<Vars> count;
};

// Vars , ... : the variables a FETCH reads into.
class VarList : public BaseClass {
 public:
  explicit VarList(const TokenStruct* node);
  ~VarList() override;
  std::wstring make_string() override;

 private:
  std::vector<std::unique_ptr<Vars>> variables;
};

// FETCH [direction] [FROM] cursor [INTO variables]
class FetchCursor : public BaseClass {
 public:
  explicit FetchCursor(const TokenStruct* node);
  ~FetchCursor() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FetchType> type;
  std::unique_ptr<ClassId> name;
  std::unique_ptr<Vars> variable;
  std::unique_ptr<VarList> into;
  DeclareCursor* cursor = nullptr;
};

// CLOSE cursor
class CloseCursor : public BaseClass {
 public:
  explicit CloseCursor(const TokenStruct* node);
  ~CloseCursor() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<ClassId> name;
  std::unique_ptr<Vars> variable;
  DeclareCursor* cursor = nullptr;
};

// DEALLOCATE cursor: nothing to do (the cursor variable goes with its function).
class DeallocateCursor : public BaseClass {
 public:
  explicit DeallocateCursor(const TokenStruct* node);
};

}  // namespace kavra

#endif
