// CREATE INDEX and DROP INDEX.
//
// PostgreSQL's index names are one namespace per schema, so an index is named after its table
// too: index ix of table t is ix_t. The bookkeeping table pg_indexes_name keeps the name the
// application gave it; DROP INDEX goes through the server's DROP_INDEX.
#ifndef KAVRA_INDEX_H
#define KAVRA_INDEX_H

#include <memory>
#include <string>
#include <vector>

#include "classesgram.h"

namespace kavra {

// CREATE [UNIQUE] [CLUSTERED] INDEX name ON table (columns) [WITH (...)] [ON filegroup]
class CreateIndex : public BaseClass {
 public:
  explicit CreateIndex(const TokenStruct* node);
  ~CreateIndex() override;
  std::wstring make_string() override;

 private:
  bool unique = false;
  bool clustered = false;
  std::unique_ptr<ClassId> name;
  std::unique_ptr<FullId> table;
  std::unique_ptr<IdList> columns;
  std::wstring note;  // the index options are dropped, with a note in the text
};

// <drop index list>: table.index names.
class DropIndexList : public BaseClass {
 public:
  explicit DropIndexList(const TokenStruct* node);
  ~DropIndexList() override;
  // The arguments of DROP_INDEX for each index: the index name and the table name, as literals.
  std::vector<std::wstring> get_names() const;

 private:
  std::unique_ptr<FullIdList> names;
};

// DROP INDEX table.index, ...
class DropIndex : public BaseClass {
 public:
  explicit DropIndex(const TokenStruct* node);
  ~DropIndex() override;
  std::wstring make_string() override { return L"SELECT " + calls(); }
  std::wstring make_string_func() override { return L"PERFORM " + calls(); }

 private:
  std::wstring calls() const;
  std::unique_ptr<DropIndexList> list;
};

}  // namespace kavra

#endif
