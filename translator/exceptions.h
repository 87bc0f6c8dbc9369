// Errors of the statement classes; their reports become the tail of a failed translation's reply.
#ifndef KAVRA_EXCEPTIONS_H
#define KAVRA_EXCEPTIONS_H

#include <string>

#include "engine.h"

namespace kavra {

template <class Node>
class EUnknownGeneral {
 public:
  EUnknownGeneral(std::wstring message, const Node* node) : message_(std::move(message)), node_(node) {}
  virtual std::wstring GetTextError() const = 0;

 protected:
  ~EUnknownGeneral() = default;
  std::wstring message_;
  const Node* node_;
};

using ETranslation = EUnknownGeneral<TokenStruct>;

// A node has a child symbol that its class does not expect.
class EUnknownToken : public ETranslation {
 public:
  explicit EUnknownToken(const TokenStruct* node) : ETranslation(L"Unknown token", node) {}
  std::wstring GetTextError() const override;
};

// A node or child was made by a rule that its class does not expect.
class EUnknownRule : public ETranslation {
 public:
  explicit EUnknownRule(const TokenStruct* node) : ETranslation(L"Unknown rule", node) {}
  std::wstring GetTextError() const override;
};

// A construct that parses but is not translated.
class ENotImplemented : public ETranslation {
 public:
  explicit ENotImplemented(const TokenStruct* node) : ETranslation(L"Not implemented yet", node) {}
  explicit ENotImplemented(std::wstring message) : ETranslation(std::move(message), nullptr) {}
  std::wstring GetTextError() const override;
};

}  // namespace kavra

#endif
