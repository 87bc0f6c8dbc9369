// Procedure calls: the ODBC call escape.
#ifndef KAVRA_CALL_EXECUTE_H
#define KAVRA_CALL_EXECUTE_H

#include <memory>
#include <string>

#include "classesgram.h"

namespace kavra {

class Value;

// { CALL value }: a few system procedures get their PostgreSQL equivalents; any other call
// stays an ODBC call escape for the driver.
class CallClause1 : public BaseClass {
 public:
  explicit CallClause1(const TokenStruct* node);
  ~CallClause1() override;
  std::wstring make_string() override;

 private:
  std::unique_ptr<Value> value;
};

}  // namespace kavra

#endif
