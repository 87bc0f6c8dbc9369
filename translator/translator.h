// Translation of one batch: parse, build the statement tree, render, report failures.
#ifndef KAVRA_TRANSLATOR_H
#define KAVRA_TRANSLATOR_H

#include <string>

#include "engine.h"

namespace kavra {

// Translates `input` into `output` (the reply text on failure); returns output's length. Shares
// the caller's translation context (nested calls made while rendering see the outer one). The
// batch is read with BaseClass::quoted_identifier; with `keep_settings` the setting that the batch
// leaves stays there (translate() keeps it for the session), otherwise it is put back (the
// settings of dynamic SQL end with it, as in SQL Server).
int translatestring(std::wstring input, std::wstring& output, bool keep_settings = false);

// The text of a parse tree (root may be null).
std::wstring ParseIntoClass(const TokenStruct* root);

}  // namespace kavra

#endif
