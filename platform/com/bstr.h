// BSTR: a counted UTF-16 string that crosses module boundaries. The pointer
// points at the first character; the four bytes before it hold the length in
// bytes, and a zero character follows the last one, so a BSTR may hold zero
// characters of its own. Null stands for the empty string.
//
// The memory comes from the process-wide C heap, so a BSTR made in one module
// may be freed in another.
//
// Thread-safety: the functions are thread-safe; a BSTR belongs to one owner.
#pragma once

#include "platform/com/com.h"

typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;

// A copy of the zero-terminated `text`; null for a null text or when memory
// runs out.
BSTR SysAllocString(const OLECHAR* text);

// `length` characters copied from `text` (which may hold zeros), or, when
// `text` is null, `length` zero characters. Null when memory runs out or the
// length is too large to count in bytes.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);

// The number of characters; 0 for null.
UINT SysStringLen(BSTR text);

// Frees a BSTR; null is ignored.
void SysFreeString(BSTR text);
