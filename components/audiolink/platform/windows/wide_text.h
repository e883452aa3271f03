// UTF-8 text, as the component keeps its paths and names, in the UTF-16
// that Windows' wide calls take (CreateFileW, GetAddrInfoW,
// SetThreadDescription). Only this folder includes it.
//
// Pure; any thread.
#pragma once

#include <string>

namespace audiolink {

// The wide form of text (not null). False, *out then unspecified, when text
// is not valid UTF-8 or no memory is left for the result; an empty text
// gives an empty result.
bool WideFromUtf8(const char* text, std::wstring* out);

}  // namespace audiolink
