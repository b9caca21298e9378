/*
 * Turns a number into grouped decimal text by building it backwards in a scratch string and
 * copying that reversed into out.
 */
#include "foundation/number_text.h"

#include <stdio.h>

#include "platform/win32.h"

void CnxFormatGroupedNumber(int64_t value, CnxString& out) {
  char digits[256];
  snprintf(digits, sizeof digits, "%" CNX_PRId64, static_cast<long long>(value));
  int first = 0;
  const bool negative = digits[0] == '-';
  // The sign is kept out of the digit count, so -123 gets no comma.
  if (negative) first = 1;

  // Built from the last digit towards the first, then turned round.
  CnxString reversed;
  int count = 0;
  for (int i = lstrlenA(digits) - 1; i >= first; --i) {
    ++count;
    // From the right, digits 4, 7, 10 and so on follow a comma: 1234 builds "432,1".
    if (count > 3 && count % 3 == 1) reversed.Append(',');
    reversed.Append(digits[i]);
  }
  if (negative) reversed.Append('-');

  const int length = reversed.GetLength();
  out.Allocate(length + 1);
  char* text = out.GetString();
  const char* backwards = reversed.GetString();
  for (int i = 0; i < length; ++i) text[i] = backwards[length - 1 - i];
  text[length] = '\0';
}
