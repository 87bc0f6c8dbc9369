// Translation of one batch: parse, build the statement tree, render, report failures.
#ifndef KAVRA_TRANSLATOR_H
#define KAVRA_TRANSLATOR_H

#include <string>

#include "engine.h"

namespace kavra {

// Translates `input` into `output` (the reply text on failure); returns output's length. Shares
// the caller's translation context (nested calls made while rendering see the outer one).
int translatestring(std::wstring input, std::wstring& output);

// The text of a parse tree (root may be null).
std::wstring ParseIntoClass(const TokenStruct* root);

}  // namespace kavra

#endif
