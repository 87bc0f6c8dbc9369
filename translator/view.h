// CREATE VIEW and DROP VIEW.
#ifndef KAVRA_VIEW_H
#define KAVRA_VIEW_H

#include <memory>
#include <string>

#include "classesgram.h"

namespace kavra {

class Selectstm;  // select.h

// CREATE VIEW name AS query; column lists, view attributes and WITH CHECK OPTION are refused.
class CreateView : public BaseClass {
 public:
  explicit CreateView(const TokenStruct* node);
  ~CreateView() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<FullId> name;
  std::unique_ptr<Selectstm> query;
};

// DROP VIEW a, b, ...
class DropView : public BaseClass {
 public:
  explicit DropView(const TokenStruct* node);
  ~DropView() override;
  std::wstring make_string() override { return L"DROP VIEW " + names->make_string(); }

 private:
  std::unique_ptr<FullIdList> names;
};

}  // namespace kavra

#endif
